#include <algorithm>
#include <vector>

#include "platform/mfc/dialog.h"
#include "platform/mfc/testing_modal.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/window_win32.h"

namespace mfc_testing {
namespace {

// Thread timers reach their procedure through the modal loop's DispatchMessage, so the scenario
// runs inside the loop, once the dialog is shown, as a user would act on it.
struct PendingScenario {
    HWND hWnd = nullptr;
    UINT_PTR timer = 0;
    std::function<void(CDialog&)> act;
};
std::vector<PendingScenario>& Pending() {
    static std::vector<PendingScenario> pending;
    return pending;
}
std::vector<std::pair<UINT_PTR, HWND>>& Watchdogs() {
    static std::vector<std::pair<UINT_PTR, HWND>> watchdogs;
    return watchdogs;
}

void CALLBACK RunScenario(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    const auto found = std::find_if(Pending().begin(), Pending().end(),
                                    [&](const PendingScenario& p) { return p.timer == timer; });
    if (found == Pending().end()) return;
    const PendingScenario scenario = std::move(*found);
    Pending().erase(found);
    mfc_impl::DialogState* state = mfc_impl::StateOf(scenario.hWnd);
    if (state != nullptr && state->dialog != nullptr && !state->ended) {
        scenario.act(*state->dialog);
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

struct ModalScenario::Impl {
    UINT_PTR scenario = 0;
    UINT_PTR watchdog = 0;
};

// A dialog that has already ended runs its loop only to return; nothing is armed for it.
ModalScenario::ModalScenario(HWND hWnd, std::function<void(CDialog&)> act, int timeoutMs)
    : m_impl(std::make_unique<Impl>()), m_armed(true) {
    mfc_impl::DialogState* state = mfc_impl::StateOf(hWnd);
    if (state == nullptr || state->ended) return;
    m_impl->scenario = ::SetTimer(nullptr, 0, 0, RunScenario);
    m_impl->watchdog = ::SetTimer(nullptr, 0, static_cast<UINT>(timeoutMs), Watchdog);
    if (m_impl->scenario == 0 || m_impl->watchdog == 0) {
        TRACE(traceAppMsg, 0, L"Error: SetTimer failed: %lu\n", ::GetLastError());
        m_armed = false;
    }
    if (m_impl->scenario != 0) Pending().push_back({hWnd, m_impl->scenario, std::move(act)});
    if (m_impl->watchdog != 0) Watchdogs().push_back({m_impl->watchdog, hWnd});
}

ModalScenario::~ModalScenario() {
    if (const UINT_PTR scenario = m_impl->scenario; scenario != 0) {
        ::KillTimer(nullptr, scenario);
        std::erase_if(Pending(), [&](const PendingScenario& p) { return p.timer == scenario; });
    }
    if (const UINT_PTR watchdog = m_impl->watchdog; watchdog != 0) {
        ::KillTimer(nullptr, watchdog);
        std::erase_if(Watchdogs(), [&](const auto& w) { return w.first == watchdog; });
    }
}

}  // namespace mfc_testing
