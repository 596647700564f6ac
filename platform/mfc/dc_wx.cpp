// Device contexts over wxWidgets: a paint event's context, or an off-screen bitmap outside one.
#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include <algorithm>

#include "platform/mfc/dc.h"
#include "platform/mfc/toolkit.h"
#include "platform/mfc/ui_seam.h"
#include "platform/mfc/window_wx.h"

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

HDC mfc_impl::BeginPaint(HWND hWnd, PaintState*& /*state*/) {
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
    return handle;
}

void mfc_impl::EndPaint(HDC hdc, PaintState* /*state*/) {
    delete hdc->dc;
    delete hdc;
}
