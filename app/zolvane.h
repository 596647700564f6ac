// The application object: starts the framework and runs the main dialog.
#pragma once

#include "platform/mfc/afxwin.h"

class CZolvaneApp : public CWinApp {
  public:
    CZolvaneApp();

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CZolvaneApp theApp;
