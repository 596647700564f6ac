// What a device context does the same over every toolkit: the icon is drawn through the seam and
// the painting begins and ends through the toolkit, whose bodies are each toolkit's own
// (dc_wx.cpp, dc_win32.cpp).
#include "platform/mfc/dc.h"

#include "platform/mfc/toolkit.h"
#include "platform/mfc/ui_seam.h"
#include "platform/mfc/wnd.h"

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
    if (hIcon == nullptr) {
        return FALSE;
    }
    mfc_impl::Seam().DrawIcon(m_hDC, hIcon, x, y);
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* pWnd) {
    HWND hWnd = pWnd ? pWnd->m_hWnd : nullptr;
    if (hWnd != nullptr) {
        m_hDC = mfc_impl::BeginPaint(hWnd, m_state);
    }
}

CPaintDC::~CPaintDC() {
    if (m_hDC != nullptr) {
        mfc_impl::EndPaint(m_hDC, m_state);
    }
    m_hDC = nullptr;
    m_state = nullptr;
}
