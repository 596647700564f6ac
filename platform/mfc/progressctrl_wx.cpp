// A progress bar over wxWidgets: a gauge counts from 0, so the range is shifted to start there.
#include <wx/gauge.h>

#include <algorithm>

#include "platform/mfc/toolkit.h"
#include "platform/mfc/window_wx.h"

namespace {

wxGauge* Gauge(HWND hWnd) { return dynamic_cast<wxGauge*>(hWnd->control); }

}  // namespace

void mfc_impl::ShowProgressRange(HWND hWnd, int lower, int upper) {
    if (wxGauge* gauge = Gauge(hWnd)) {
        gauge->SetRange(std::max(1, upper - lower));
    }
}

void mfc_impl::ShowProgressPos(HWND hWnd, int lower, int pos) {
    if (wxGauge* gauge = Gauge(hWnd)) {
        gauge->SetValue(pos - lower);
    }
}
