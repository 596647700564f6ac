// CWnd: a window as the message map sees it. Messages reach WindowProc, which calls the handler
// of the most derived message map that has one and otherwise the base handling (DefWindowProc).
// The toolkit's events are turned into these messages by the dialog window behind m_hWnd.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/menu.h"
#include "platform/mfc/message_map.h"

class CDataExchange;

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
    // Queues the message for the window's event loop; FALSE without a window.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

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
