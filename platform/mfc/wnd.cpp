// What a CWnd does the same over every toolkit: routing a message through the message maps to
// its handler or the default handling (DefWindowProc, each toolkit's own in wnd_wx.cpp and
// wnd_win32.cpp), data exchange (over the toolkit's edits and controls), and the handlers'
// default bodies.
#include "platform/mfc/wnd.h"

#include "platform/mfc/toolkit.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/ui_seam.h"
#include "platform/mfc/winapp.h"

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

std::mutex& mfc_impl::HandleLock() {
    static std::mutex lock;
    return lock;
}

void mfc_impl::ForgetMainWindow(const CWnd* window) {
    if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == window) {
        app->m_pMainWnd = nullptr;
    }
}

BOOL CWnd::IsIconic() const {
    if (m_hWnd == nullptr) {
        return FALSE;
    }
    return mfc_impl::Seam().IsIconic(m_hWnd) ? TRUE : FALSE;
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange* /*pDX*/) {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const CurrentMessage saved = m_current;
    m_current = {message, wParam, lParam};
    LRESULT result = 0;
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam)) {
            result = DefWindowProc(message, wParam, lParam);
        }
    } else if (const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message, 0, 0)) {
        result = entry->pfn(this, wParam, lParam);
    } else {
        result = DefWindowProc(message, wParam, lParam);
    }
    m_current = saved;
    return result;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM /*lParam*/) {
    const UINT id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (OnCmdMsg(id, code)) {
        return TRUE;
    }
    CWinApp* app = AfxGetApp();
    return (app != nullptr && app->OnCmdMsg(id, code)) ? TRUE : FALSE;
}

LRESULT CWnd::Default() {
    return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam);
}

void CWnd::OnSysCommand(UINT /*nID*/, LPARAM /*lParam*/) { Default(); }

void CWnd::OnPaint() { Default(); }

HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }

void CWnd::OnClose() { Default(); }

void CWnd::OnTimer(UINT_PTR /*nIDEvent*/) { Default(); }

void CWnd::OnDropFiles(HDROP /*hDropInfo*/) { Default(); }

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    HWND dialog = pDX->m_pDlgWnd->m_hWnd;
    const bool exchanged =
        dialog != nullptr &&
        mfc_impl::ExchangeEditText(dialog, nIDC, value, pDX->m_bSaveAndValidate != FALSE);
    if (!exchanged) {
        TRACE(traceAppMsg, 0, L"DDX_Text: no edit control with id %d\n", nIDC);
        ASSERT(exchanged);
    }
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    HWND dialog = pDX->m_pDlgWnd->m_hWnd;
    if (rControl.m_hWnd != nullptr || dialog == nullptr) {
        return;
    }
    rControl.m_hWnd = mfc_impl::AttachControl(dialog, nIDC, &rControl);
    if (rControl.m_hWnd == nullptr) {
        TRACE(traceAppMsg, 0, L"DDX_Control: no control with id %d\n", nIDC);
        ASSERT(rControl.m_hWnd != nullptr);
    }
}
