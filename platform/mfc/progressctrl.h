// CProgressCtrl: a progress bar of a dialog template (class msctls_progress32), attached to its
// member with DDX_Control.
#pragma once

#include "platform/mfc/wnd.h"

class CProgressCtrl : public CWnd {
public:
    // The range the position moves in; the bar is empty at nLower and full at nUpper.
    void SetRange32(int nLower, int nUpper);
    // Moves the bar to nPos (kept within the range); returns the previous position.
    int SetPos(int nPos);

private:
    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
};
