#include "platform/mfc/test_app.h"

#include "platform/mfc/dialog.h"
#include "platform/mfc/testing.h"

std::vector<std::string>& TestLog() {
    static std::vector<std::string> log;
    return log;
}

BEGIN_MESSAGE_MAP(TestApp, CWinApp)
ON_COMMAND(7, &TestApp::OnAppCommand)
ON_COMMAND(ID_HELP, &TestApp::OnHelpCommand)
END_MESSAGE_MAP()

TestApp testApp;

INT_PTR RunWithScenario(CDialog& dialog, const std::function<void(CDialog&)>& scenario) {
    bool ran = false;
    mfc_testing::SetModalHook([&](CDialog& shown) {
        if (&shown == &dialog && !ran) {
            ran = true;
            scenario(shown);
        }
    });
    const INT_PTR result = dialog.DoModal();
    mfc_testing::SetModalHook(nullptr);
    return result;
}
