// The hooks of testing.h: a seam that answers for the user when a test asked to, records what
// was drawn and traced, and otherwise does what the real layer does. It is installed the first
// time a test touches a hook, and stays for the life of the test program. The toolkit's part,
// running a scenario inside a modal loop, is testing_modal.h.
#include <set>

#include "platform/mfc/dialog.h"
#include "platform/mfc/testing.h"
#include "platform/mfc/testing_modal.h"
#include "platform/mfc/ui_seam.h"

namespace mfc_testing {
namespace {

constexpr int kModalTimeoutMs = 60000;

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
        if (!modal) {
            return UiSeam::RunModal(hWnd);
        }
        // The hook is read when the scenario runs: a test may have cleared it meanwhile.
        const ModalScenario scenario(
            hWnd, [this](CDialog& dialog) { if (modal) modal(dialog); }, kModalTimeoutMs);
        return scenario.Armed() ? UiSeam::RunModal(hWnd) : -2;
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
