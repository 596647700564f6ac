// The hooks of testing.h over Win32: a seam that answers for the user when a test asked to,
// records what was drawn and traced, and otherwise does what the real layer does.
#include <set>

#include "platform/mfc/dialog.h"
#include "platform/mfc/testing.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/ui_seam.h"
#include "platform/mfc/window_windows.h"

namespace mfc_testing {
namespace {

constexpr UINT kModalTimeoutMs = 60000;

class RecordingSeam;
RecordingSeam& Seam();

// Thread timers reach their procedure through the modal loop's DispatchMessage, so the scenario
// runs inside the loop, once the dialog is shown, as a user would act on it.
struct PendingScenario {
    HWND hWnd = nullptr;
    UINT_PTR timer = 0;
};
std::vector<PendingScenario>& Pending() {
    static std::vector<PendingScenario> pending;
    return pending;
}
std::vector<std::pair<UINT_PTR, HWND>>& Watchdogs() {
    static std::vector<std::pair<UINT_PTR, HWND>> watchdogs;
    return watchdogs;
}

void CALLBACK RunScenario(HWND, UINT, UINT_PTR timer, DWORD);
void CALLBACK Watchdog(HWND, UINT, UINT_PTR timer, DWORD);

class RecordingSeam final : public mfc_impl::UiSeam {
public:
    RecordingSeam() { mfc_impl::InstallSeam(this); }
    ~RecordingSeam() override { mfc_impl::InstallSeam(nullptr); }

    int MessageBox(const CString& text, UINT type) override {
        return messageBox ? messageBox(text, type) : UiSeam::MessageBox(text, type);
    }

    // Under a modal hook, a dialog the test failed to end ends by itself with -2, so that the
    // test fails instead of hanging.
    int RunModal(HWND hWnd) override {
        mfc_impl::DialogState* state = mfc_impl::StateOf(hWnd);
        if (!modal || state == nullptr || state->ended) {
            return UiSeam::RunModal(hWnd);
        }
        const UINT_PTR scenario = ::SetTimer(nullptr, 0, 0, RunScenario);
        const UINT_PTR watchdog = ::SetTimer(nullptr, 0, kModalTimeoutMs, Watchdog);
        if (scenario == 0 || watchdog == 0) {
            TRACE(traceAppMsg, 0, L"Error: SetTimer failed: %lu\n", ::GetLastError());
            return -2;
        }
        Pending().push_back({hWnd, scenario});
        Watchdogs().push_back({watchdog, hWnd});
        const int result = UiSeam::RunModal(hWnd);
        ::KillTimer(nullptr, scenario);
        std::erase_if(Pending(), [&](const PendingScenario& p) { return p.timer == scenario; });
        ::KillTimer(nullptr, watchdog);
        std::erase_if(Watchdogs(), [&](const auto& w) { return w.first == watchdog; });
        return result;
    }

    UINT TrackPopupMenu(HWND hWnd, const CMenu& menu, int x, int y) override {
        return popupMenu ? popupMenu(menu) : UiSeam::TrackPopupMenu(hWnd, menu, x, y);
    }

    void DrawIcon(HDC hdc, HICON icon, int x, int y) override {
        if (recordDrawnIcons) {
            drawnIcons.push_back({icon, x, y});
        }
        UiSeam::DrawIcon(hdc, icon, x, y);
    }

    bool IsIconic(HWND hWnd) override { return iconic.count(hWnd) != 0 || UiSeam::IsIconic(hWnd); }

    void Trace(const CString& text) override {
        if (traceSink) {
            traceSink(text);
        } else {
            UiSeam::Trace(text);
        }
    }

    void AssertionFailed(const char* file, int line) override {
        ++assertionFailures;
        UiSeam::AssertionFailed(file, line);
    }

    MessageBoxHook messageBox;
    ModalHook modal;
    PopupMenuHook popupMenu;
    TraceSink traceSink;
    bool recordDrawnIcons = false;
    std::vector<DrawnIcon> drawnIcons;
    std::set<HWND> iconic;
    int assertionFailures = 0;
};

RecordingSeam& Seam() {
    static RecordingSeam seam;
    return seam;
}

void CALLBACK RunScenario(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    HWND hWnd = nullptr;
    std::erase_if(Pending(), [&](const PendingScenario& p) {
        if (p.timer != timer) return false;
        hWnd = p.hWnd;
        return true;
    });
    mfc_impl::DialogState* state = mfc_impl::StateOf(hWnd);
    if (state != nullptr && state->dialog != nullptr && !state->ended && Seam().modal) {
        Seam().modal(*state->dialog);
    }
}

void CALLBACK Watchdog(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    for (const auto& [id, hWnd] : Watchdogs()) {
        mfc_impl::DialogState* state = id == timer ? mfc_impl::StateOf(hWnd) : nullptr;
        if (state != nullptr && state->dialog != nullptr) {
            TRACE(traceAppMsg, 0, L"Error: a modal dialog under test did not end in time.\n");
            state->dialog->EndDialog(-2);
        }
    }
}

}  // namespace

void SetTraceSink(TraceSink sink) { Seam().traceSink = std::move(sink); }

int AssertionFailureCount() { return Seam().assertionFailures; }

void SetMessageBoxHook(MessageBoxHook hook) { Seam().messageBox = std::move(hook); }

void SetModalHook(ModalHook hook) { Seam().modal = std::move(hook); }

void SetPopupMenuHook(PopupMenuHook hook) { Seam().popupMenu = std::move(hook); }

void SetIconic(CWnd& dialog, bool iconic) {
    if (iconic) {
        Seam().iconic.insert(dialog.m_hWnd);
    } else {
        Seam().iconic.erase(dialog.m_hWnd);
    }
}

std::vector<DrawnIcon> TakeDrawnIcons() {
    Seam().recordDrawnIcons = true;
    std::vector<DrawnIcon> drawn;
    drawn.swap(Seam().drawnIcons);
    return drawn;
}

}  // namespace mfc_testing
