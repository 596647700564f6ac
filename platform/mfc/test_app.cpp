#include "platform/mfc/test_app.h"

std::vector<std::string>& TestLog() {
    static std::vector<std::string> log;
    return log;
}

BEGIN_MESSAGE_MAP(TestApp, CWinApp)
ON_COMMAND(7, &TestApp::OnAppCommand)
ON_COMMAND(ID_HELP, &TestApp::OnHelpCommand)
END_MESSAGE_MAP()

TestApp testApp;
