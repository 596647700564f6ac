#include <wx/timer.h>

#include "platform/mfc/dialog.h"
#include "platform/mfc/testing_modal.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/window_wx.h"

namespace mfc_testing {

struct ModalScenario::Impl {
    wxTimer watchdog;
};

// The scenario is a call queued to the dialog's window: the loop runs it once it dispatches.
ModalScenario::ModalScenario(HWND hWnd, std::function<void(CDialog&)> act, int timeoutMs)
    : m_impl(std::make_unique<Impl>()), m_armed(true) {
    hWnd->window->CallAfter([hWnd, act = std::move(act)] {
        if (hWnd->inModalLoop && !hWnd->endRequested) {
            act(*static_cast<CDialog*>(hWnd->owner));
        }
    });
    m_impl->watchdog.Bind(wxEVT_TIMER, [hWnd](wxTimerEvent&) {
        TRACE(traceAppMsg, 0, L"Error: a modal dialog under test did not end in time.\n");
        mfc_impl::EndModalLoop(hWnd, -2);
    });
    m_impl->watchdog.StartOnce(timeoutMs);
}

ModalScenario::~ModalScenario() { m_impl->watchdog.Stop(); }

}  // namespace mfc_testing
