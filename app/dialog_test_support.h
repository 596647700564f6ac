// Shared by the dialog's tests: a CZolvaneDlg whose messages and storage-client calls are
// logged, a way to run it with a scenario, and standard output captured into a file.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/zolvanedlg.h"

// Messages the dialog received and storage-client calls it made, in order: "WM_CLOSE",
// "WM_SYSCOMMAND <id>", "WM_COMMAND <id>", "zone", "init", "cleanup".
std::vector<std::string>& DialogEvents();
int CountEvents(const std::string& event);

class ObservedDlg : public CZolvaneDlg {
public:
    using CZolvaneDlg::m_hIcon;
    using CZolvaneDlg::m_strDownloadKey;
    using CZolvaneDlg::m_strLocalFile;
    using CZolvaneDlg::m_strMultiLine;
    using CZolvaneDlg::m_strUploadKey;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// Runs the dialog modally; the scenario runs once it is shown and must end it. Nested dialogs
// (the About box) go to onNested, which must end them.
INT_PTR RunDialog(CDialog& dialog, const std::function<void(CDialog&)>& scenario,
                  const std::function<void(CDialog&)>& onNested = nullptr);

// Standard output redirected into a temporary file for the object's lifetime.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far.
    std::string Text();

private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};
