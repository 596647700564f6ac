#include "app/zolvane.h"

#include "app/zolvanedlg.h"

BEGIN_MESSAGE_MAP(CZolvaneApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CZolvaneApp::CZolvaneApp() : CWinApp(nullptr) {
    m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

CZolvaneApp theApp;

BOOL CZolvaneApp::InitInstance() {
    INITCOMMONCONTROLSEX InitCtrls;
    InitCtrls.dwSize = sizeof(InitCtrls);
    InitCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&InitCtrls);

    CWinApp::InitInstance();

    AfxEnableControlContainer();

    CShellManager* pShellManager = new CShellManager;

    CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerWindows));

    SetRegistryKey(L"应用程序向导生成的本地应用程序");

    CZolvaneDlg dlg;
    m_pMainWnd = &dlg;
    INT_PTR nResponse = dlg.DoModal();
    m_bDialogFailed = nResponse == -1;
    if (nResponse == IDOK) {
        // Nothing: the upload command never ends the dialog with OK.
    } else if (nResponse == IDCANCEL) {
        // Nothing: Esc, the close box and Alt+F4 end the program normally.
    } else if (nResponse == -1) {
        // Wide literals, so that the warnings read right in any locale.
        TRACE(traceAppMsg, 0, L"警告: 对话框创建失败，应用程序将意外终止。\n");
        TRACE(traceAppMsg, 0,
              L"警告: 如果您在对话框上使用 MFC 控件，则无法 #define "
              L"_AFX_NO_MFC_CONTROLS_IN_DIALOGS。\n");
    }

    if (pShellManager != nullptr) {
        delete pShellManager;
    }

    // The dialog has ended, so the application ends instead of entering the message loop.
    return FALSE;
}

int CZolvaneApp::ExitInstance() {
    const int code = CWinApp::ExitInstance();
    return m_bDialogFailed ? 1 : code;
}
