// Device contexts over BeginPaint/EndPaint and DrawIcon.
#include "platform/mfc/dc.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/ui_seam.h"
#include "platform/mfc/wnd.h"

struct CPaintDC::PaintState {
    HWND hWnd;
    PAINTSTRUCT paint;
};

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
    if (hIcon == nullptr) {
        return FALSE;
    }
    mfc_impl::Seam().DrawIcon(m_hDC, hIcon, x, y);
    return TRUE;
}

void mfc_impl::UiSeam::DrawIcon(HDC hdc, HICON icon, int x, int y) {
    if (hdc != nullptr && !::DrawIcon(hdc, x, y, icon)) {
        TRACE(traceAppMsg, 0, L"DrawIcon failed: %lu\n", ::GetLastError());
    }
}

// Outside WM_PAINT, BeginPaint gives a context with nothing to paint, as on Windows.
CPaintDC::CPaintDC(CWnd* pWnd) {
    HWND hWnd = pWnd ? pWnd->m_hWnd : nullptr;
    if (hWnd == nullptr) {
        return;
    }
    auto* state = new PaintState{hWnd, {}};
    m_hDC = ::BeginPaint(hWnd, &state->paint);
    if (m_hDC == nullptr) {
        TRACE(traceAppMsg, 0, L"BeginPaint failed\n");
        delete state;
        return;
    }
    m_state = state;
}

CPaintDC::~CPaintDC() {
    if (m_state != nullptr) {
        ::EndPaint(m_state->hWnd, &m_state->paint);
        delete m_state;
        m_state = nullptr;
    }
    m_hDC = nullptr;
}
