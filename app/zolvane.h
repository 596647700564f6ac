// The application object: starts the framework and runs the main dialog.
#pragma once

#include "platform/mfc/afxwin.h"

class CZolvaneApp : public CWinApp {
  public:
    CZolvaneApp();

    BOOL InitInstance() override;
    // The process's exit status: 1 when the dialog could not be created, as for a display that
    // cannot be opened, so that a run that showed nothing is not taken for a success.
    int ExitInstance() override;

    // Set when the main dialog could not be created.
    bool m_bDialogFailed = false;

    DECLARE_MESSAGE_MAP()
};

extern CZolvaneApp theApp;
