// CWnd: a window as the message map sees it. Messages reach WindowProc, which calls the handler
// of the most derived message map that has one and otherwise the base handling (DefWindowProc).
// The toolkit's events are turned into these messages by the dialog window behind m_hWnd.
#pragma once

#include "platform/mfc/cmdtarget.h"
#include "platform/mfc/cstring.h"
#include "platform/mfc/message_map.h"
#include "platform/mfc/shellapi.h"

class CDataExchange;
class CMenu;

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    ~CWnd() override;

    // The window's system menu (created with the window), or null without a window. Reverting
    // to the default items (bRevert TRUE) is not supported and gives null.
    CMenu* GetSystemMenu(BOOL bRevert);
    // Sets the big or the small icon; returns the previous one.
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    HICON GetIcon(BOOL bBigIcon) const;
    BOOL IsIconic() const;
    void GetClientRect(LPRECT lpRect) const;

    // Runs the message through WindowProc now and returns its result.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Queues the message for the window's event loop; FALSE without a window. Any thread may
    // post while the window exists; the message is handled on the window's thread, and dropped
    // if the window goes first.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Sets the text of control nID: a static's label, an edit's text, a button's label.
    void SetDlgItemText(int nID, LPCTSTR lpszString);
    // WM_TIMER with nIDEvent every nElapse milliseconds until KillTimer or the window goes; a
    // second call with the same id restarts it. Returns nIDEvent, or 0 without a window or with a
    // timer procedure (not supported: the messages go to the window).
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse,
                      void (*lpfnTimer)(HWND, UINT, UINT_PTR, DWORD));
    BOOL KillTimer(UINT_PTR nIDEvent);
    // Files dropped from a file manager onto the window or its controls arrive as WM_DROPFILES.
    void DragAcceptFiles(BOOL bAccept = TRUE);

    // TRUE: from the controls into the members; FALSE: from the members into the controls.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    // Routes a WM_COMMAND to this object's map, then to the application's.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // The base handling of every message without a handler.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The base handling of the message being handled now.
    LRESULT Default();

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnClose();
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    // The base handling leaves the drop alone: the handler releases it with DragFinish.
    afx_msg void OnDropFiles(HDROP hDropInfo);

    DECLARE_MESSAGE_MAP()

private:
    struct CurrentMessage {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    CurrentMessage m_current{0, 0, 0};
};

// The direction and target of one data exchange.
class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;  // TRUE: controls to members
    CWnd* m_pDlgWnd;
};

// Exchanges the text of control nIDC with value. A missing control is a debug assertion.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
// Attaches rControl to control nIDC the first time (a CProgressCtrl to its bar, for example);
// it stays attached until the dialog's window goes. A missing control is a debug assertion.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
