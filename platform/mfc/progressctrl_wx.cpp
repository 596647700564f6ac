#include "platform/mfc/progressctrl.h"

#include <wx/gauge.h>

#include <algorithm>

#include "platform/mfc/window_wx.h"

namespace {

wxGauge* Gauge(HWND hWnd) {
    return hWnd != nullptr ? dynamic_cast<wxGauge*>(hWnd->control) : nullptr;
}

}  // namespace

void CProgressCtrl::SetRange32(int nLower, int nUpper) {
    m_nLower = nLower;
    m_nUpper = std::max(nLower, nUpper);
    if (wxGauge* gauge = Gauge(m_hWnd)) {
        gauge->SetRange(std::max(1, m_nUpper - m_nLower));
    }
    SetPos(m_nPos);
}

int CProgressCtrl::SetPos(int nPos) {
    const int previous = m_nPos;
    m_nPos = std::clamp(nPos, m_nLower, m_nUpper);
    if (wxGauge* gauge = Gauge(m_hWnd)) {
        gauge->SetValue(m_nPos - m_nLower);
    }
    return previous;
}
