// The application object of the layer's tests, and a log its handlers and the test windows
// write to.
#pragma once

#include <string>
#include <vector>

#include "platform/mfc/winapp.h"

std::vector<std::string>& TestLog();

class TestApp : public CWinApp {
public:
    afx_msg void OnAppCommand() { TestLog().push_back("app 7"); }
    afx_msg void OnHelpCommand() { TestLog().push_back("app help"); }
    DECLARE_MESSAGE_MAP()
};
