// Device contexts over BeginPaint/EndPaint, and DrawIcon.
#include "platform/mfc/dc.h"
#include "platform/mfc/toolkit.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/ui_seam.h"

struct mfc_impl::PaintState {
    HWND hWnd;
    PAINTSTRUCT paint;
};

void mfc_impl::UiSeam::DrawIcon(HDC hdc, HICON icon, int x, int y) {
    if (hdc != nullptr && !::DrawIcon(hdc, x, y, icon)) {
        TRACE(traceAppMsg, 0, L"DrawIcon failed: %lu\n", ::GetLastError());
    }
}

// Outside WM_PAINT, BeginPaint gives a context with nothing to paint, as on Windows.
HDC mfc_impl::BeginPaint(HWND hWnd, PaintState*& state) {
    auto* painting = new PaintState{hWnd, {}};
    HDC hdc = ::BeginPaint(hWnd, &painting->paint);
    if (hdc == nullptr) {
        TRACE(traceAppMsg, 0, L"BeginPaint failed\n");
        delete painting;
        return nullptr;
    }
    state = painting;
    return hdc;
}

void mfc_impl::EndPaint(HDC /*hdc*/, PaintState* state) {
    if (state != nullptr) {
        ::EndPaint(state->hWnd, &state->paint);
        delete state;
    }
}
