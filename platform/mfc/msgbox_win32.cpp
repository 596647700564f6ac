// The message box over MessageBoxW, owned by the innermost running dialog.
#include "platform/mfc/cstring.h"
#include "platform/mfc/msgbox.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/ui_seam.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/window_win32.h"

namespace mfc_impl {

int UiSeam::MessageBox(const CString& text, UINT type) {
    const CWinApp* app = AfxGetApp();
    const CString title(app && app->m_pszAppName ? app->m_pszAppName : L"");
    const int answer = ::MessageBoxW(InnermostModalWindow(), text, title, type);
    if (answer == 0) {
        TRACE(traceAppMsg, 0, L"Error: MessageBox failed: %lu: %s\n", ::GetLastError(),
              static_cast<LPCWSTR>(text));
    }
    return answer;
}

}  // namespace mfc_impl
