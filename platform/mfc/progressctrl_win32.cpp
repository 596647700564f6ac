// CProgressCtrl over the common controls' progress bar messages.
#include <algorithm>

#include "platform/mfc/progressctrl.h"
#include "platform/win32/commctrl.h"

void CProgressCtrl::SetRange32(int nLower, int nUpper) {
    m_nLower = nLower;
    m_nUpper = std::max(nLower, nUpper);
    if (m_hWnd != nullptr) {
        ::SendMessageW(m_hWnd, PBM_SETRANGE32, static_cast<WPARAM>(m_nLower),
                       static_cast<LPARAM>(m_nUpper));
    }
    SetPos(m_nPos);
}

int CProgressCtrl::SetPos(int nPos) {
    const int previous = m_nPos;
    m_nPos = std::clamp(nPos, m_nLower, m_nUpper);
    if (m_hWnd != nullptr) {
        ::SendMessageW(m_hWnd, PBM_SETPOS, static_cast<WPARAM>(m_nPos), 0);
    }
    return previous;
}
