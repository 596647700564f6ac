// The application object and the process's entry into it. Exactly one CWinApp exists, usually a
// static object; AfxWinMain initialises the toolkit, runs its InitInstance (which runs the modal
// dialog) and ends: there is no main event loop.
#pragma once

#include "platform/mfc/cmdtarget.h"
#include "platform/mfc/cstring.h"
#include "platform/mfc/message_map.h"

class CWnd;

constexpr UINT ID_HELP = 0xE146;
constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();

    // Names where settings would be kept; nothing is ever written.
    void SetRegistryKey(LPCTSTR lpszRegistryKey);
    // An icon of the resource table, loaded once and kept for the life of the process; null when
    // there is none.
    HICON LoadIcon(UINT nIDResource) const;

    // The help command: there is no help file, so it only leaves a trace line.
    afx_msg void OnHelp();

    CWnd* m_pMainWnd = nullptr;
    LPCTSTR m_pszAppName = nullptr;  // the name given, or the program's file name
    DWORD m_dwRestartManagerSupportFlags = 0;
    CString m_strRegistryKey;

protected:
    DECLARE_MESSAGE_MAP()

private:
    friend BOOL AfxWinInit(int argc, char** argv);
    CString m_strAppName;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();

// Opens the toolkit on the display; FALSE (with a line on standard error) when it cannot.
BOOL AfxWinInit(int argc, char** argv);
// Releases what AfxWinInit and the loaded resources hold.
void AfxWinTerm();
// The framework's entry point: AfxWinInit, the application's InitInstance, then ExitInstance.
// Returns the process's exit status.
int AfxWinMain(int argc, char** argv);

// Windows' ActiveX control containment; GTK has no such controls, so this does nothing.
class COccManager;
void AfxEnableControlContainer(COccManager* pOccManager = nullptr);

// The shell manager gives MFC's shell-tree and shell-list controls their data. The dialogs here
// use neither; the object exists and holds nothing.
class CShellManager : public CObject {};

// Visual managers draw MFC's own controls. The dialogs here hold only standard controls, which GTK
// draws with its theme, so setting the default manager does nothing.
class CMFCVisualManager : public CObject {
public:
    static CRuntimeClass classCMFCVisualManager;
    static void SetDefaultManager(CRuntimeClass* pRTI);
};

class CMFCVisualManagerWindows : public CMFCVisualManager {
public:
    static CRuntimeClass classCMFCVisualManagerWindows;
};
