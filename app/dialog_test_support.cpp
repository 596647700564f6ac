/*
 * Gathers what a tested dialog does into one log and drives it without a user. The window
 * procedure and the storage-call watcher append to the same list, so messages and calls interleave
 * in order of arrival. RunDialog installs a modal hook that passes the outer dialog to the
 * scenario and nested ones to a handler. Nothing here empties the log, so counts include events
 * left by earlier runs in the process.
 */
#include "app/dialog_test_support.h"

#include <unistd.h>

#include "app/progressdlg.h"
#include "platform/mfc/testing.h"
#include "upload/storage_calls_testing.h"

std::vector<std::string>& DialogEvents() {
    // Built on first use, so the watcher registered during static initialisation below finds it
    // whatever the order.
    static std::vector<std::string> events;
    return events;
}

int CountEvents(const std::string& event) {
    int count = 0;
    for (const std::string& seen : DialogEvents()) {
        count += seen == event ? 1 : 0;
    }
    return count;
}

// The storage client's set-up and release as the dialog's upload makes them, in order with the
// messages, so that the tests count the real calls.
namespace {
const bool kWatching = [] {
    upload_testing::WatchStorageCalls(
        [](const std::string& call) { DialogEvents().push_back(call); });
    return true;
}();
}  // namespace

LRESULT ObservedDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            DialogEvents().push_back("WM_CLOSE");
            break;
        case WM_SYSCOMMAND:
            DialogEvents().push_back("WM_SYSCOMMAND " + std::to_string(wParam));
            break;
        case WM_COMMAND:
            DialogEvents().push_back("WM_COMMAND " + std::to_string(LOWORD(wParam)));
            break;
        default:
            break;
    }
    return CZolvaneDlg::WindowProc(message, wParam, lParam);
}

INT_PTR RunDialog(CDialog& dialog, const std::function<void(CDialog&)>& scenario,
                  const std::function<void(CDialog&)>& onNested) {
    bool ran = false;
    mfc_testing::SetModalHook([&](CDialog& shown) {
        // The upload's progress window ends by itself when the upload does.
        if (dynamic_cast<CProgressDlg*>(&shown) != nullptr) return;
        if (&shown != &dialog) {
            if (onNested) {
                onNested(shown);
            } else {
                shown.EndDialog(IDCANCEL);
            }
        } else if (!ran) {
            // Set before the scenario runs, so a hook call made during it cannot start it again.
            ran = true;
            scenario(shown);
        }
    });
    const INT_PTR result = dialog.DoModal();
    // The hook holds references to this call's locals and must not outlive them.
    mfc_testing::SetModalHook(nullptr);
    return result;
}

StdoutCapture::StdoutCapture() {
    // Text buffered earlier must reach the old output, not the capture.
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = ::dup(STDOUT_FILENO);
    if (file_ != nullptr) {
        ::dup2(::fileno(file_), STDOUT_FILENO);
    }
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    if (saved_ >= 0) {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

std::string StdoutCapture::Text() {
    std::fflush(stdout);
    std::string text;
    if (file_ == nullptr) {
        return text;
    }
    char buffer[4096];
    for (off_t offset = 0;;) {
        // pread leaves the file offset alone; standard output shares it, so moving it would
        // misplace later writes.
        const ssize_t got = ::pread(::fileno(file_), buffer, sizeof(buffer), offset);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
        offset += got;
    }
    return text;
}
