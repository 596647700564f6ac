// The application object of the layer's tests, a log its handlers and the test windows write to,
// and a way to run a dialog with a scenario.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/mfc/winapp.h"

class CDialog;

std::vector<std::string>& TestLog();

class TestApp : public CWinApp {
public:
    afx_msg void OnAppCommand() { TestLog().push_back("app 7"); }
    afx_msg void OnHelpCommand() { TestLog().push_back("app help"); }
    DECLARE_MESSAGE_MAP()
};

// Runs the dialog modally; the scenario runs once it is shown and must end it (or leave that to
// the dialog's handlers).
INT_PTR RunWithScenario(CDialog& dialog, const std::function<void(CDialog&)>& scenario);
