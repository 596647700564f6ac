#include "platform/mfc/dc.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include <algorithm>

#include "platform/mfc/ui_seam.h"
#include "platform/mfc/window_wx.h"
#include "platform/mfc/wnd.h"

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
    if (hIcon == nullptr) {
        return FALSE;
    }
    mfc_impl::Seam().DrawIcon(m_hDC, hIcon, x, y);
    return TRUE;
}

void mfc_impl::UiSeam::DrawIcon(HDC hdc, HICON icon, int x, int y) {
    if (hdc == nullptr || hdc->dc == nullptr) {
        return;
    }
    const wxIcon image =
        icon->bundle.GetIcon(wxSize(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)),
                             wxIconBundle::FALLBACK_NEAREST_LARGER);
    if (image.IsOk()) {
        hdc->dc->DrawIcon(image, x, y);
    }
}

CPaintDC::CPaintDC(CWnd* pWnd) {
    HWND hWnd = pWnd ? pWnd->m_hWnd : nullptr;
    if (hWnd == nullptr) {
        return;
    }
    auto* handle = new HDC__;
    if (hWnd->inPaintEvent) {
        handle->dc = new wxPaintDC(hWnd->window);
    } else {
        // Outside the toolkit's paint event, Windows' BeginPaint gives a context with nothing to
        // paint; an off-screen bitmap the size of the client area stands in for it.
        const wxSize size = hWnd->window->GetClientSize();
        handle->offscreen = wxBitmap(std::max(1, size.GetWidth()), std::max(1, size.GetHeight()));
        auto* memory = new wxMemoryDC;
        memory->SelectObject(handle->offscreen);
        handle->dc = memory;
    }
    m_hDC = handle;
}

CPaintDC::~CPaintDC() {
    if (m_hDC == nullptr) {
        return;
    }
    delete m_hDC->dc;
    delete m_hDC;
    m_hDC = nullptr;
}
