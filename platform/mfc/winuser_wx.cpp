#include <wx/settings.h>

#include "platform/win32/winuser.h"

namespace {

// GTK answers -1 for metrics it has no notion of; Windows' value at 96 dots per inch stands in.
int MetricOr(wxSystemMetric metric, int fallback) {
    const int value = wxSystemSettings::GetMetric(metric);
    return value > 0 ? value : fallback;
}

}  // namespace

int GetSystemMetrics(int nIndex) {
    switch (nIndex) {
        case SM_CXSCREEN:
            return MetricOr(wxSYS_SCREEN_X, 0);
        case SM_CYSCREEN:
            return MetricOr(wxSYS_SCREEN_Y, 0);
        case SM_CXICON:
            return MetricOr(wxSYS_ICON_X, 32);
        case SM_CYICON:
            return MetricOr(wxSYS_ICON_Y, 32);
        case SM_CXSMICON:
            return MetricOr(wxSYS_SMALLICON_X, 16);
        case SM_CYSMICON:
            return MetricOr(wxSYS_SMALLICON_Y, 16);
        default:
            return 0;
    }
}
