// The toolkit's part of the test seam's modal hook (testing_seam.cpp): the scenario runs inside
// the dialog's modal loop once the dialog shows, as a user acts on it, and a dialog still running
// after the time limit ends with -2, so that a test fails instead of hanging. Each toolkit has
// its own (testing_modal_wx.cpp over wxWidgets, testing_modal_win32.cpp over Win32).
#pragma once

#include <functional>
#include <memory>

#include "platform/win32/winuser.h"

class CDialog;

namespace mfc_testing {

class ModalScenario {
public:
    // Arms the scenario and the time limit for hWnd's next modal loop.
    ModalScenario(HWND hWnd, std::function<void(CDialog&)> act, int timeoutMs);
    ~ModalScenario();
    ModalScenario(const ModalScenario&) = delete;
    ModalScenario& operator=(const ModalScenario&) = delete;

    // False when the toolkit could not arm them; the loop must not run then.
    bool Armed() const { return m_armed; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    bool m_armed = false;
};

}  // namespace mfc_testing
