// CProgressCtrl, the same over every toolkit: the range and the position are kept here, and the
// bar shows them through the toolkit (progressctrl_wx.cpp, progressctrl_win32.cpp).
#include "platform/mfc/progressctrl.h"

#include <algorithm>

#include "platform/mfc/toolkit.h"

void CProgressCtrl::SetRange32(int nLower, int nUpper) {
    m_nLower = nLower;
    m_nUpper = std::max(nLower, nUpper);
    if (m_hWnd != nullptr) {
        mfc_impl::ShowProgressRange(m_hWnd, m_nLower, m_nUpper);
    }
    SetPos(m_nPos);
}

int CProgressCtrl::SetPos(int nPos) {
    const int previous = m_nPos;
    m_nPos = std::clamp(nPos, m_nLower, m_nUpper);
    if (m_hWnd != nullptr) {
        mfc_impl::ShowProgressPos(m_hWnd, m_nLower, m_nPos);
    }
    return previous;
}
