#include <algorithm>

#include "platform/mfc/shellapi.h"
#include "platform/mfc/window_wx.h"

UINT DragQueryFile(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch) {
    if (hDrop == nullptr) {
        return 0;
    }
    if (iFile == 0xFFFFFFFF) {
        return static_cast<UINT>(hDrop->files.size());
    }
    if (iFile >= hDrop->files.size()) {
        return 0;
    }
    const std::wstring& path = hDrop->files[iFile];
    if (lpszFile == nullptr) {
        return static_cast<UINT>(path.size());
    }
    if (cch == 0) {
        return 0;
    }
    const size_t copied = std::min<size_t>(path.size(), cch - 1);
    std::copy_n(path.begin(), copied, lpszFile);
    lpszFile[copied] = L'\0';
    return static_cast<UINT>(copied);
}

void DragFinish(HDROP hDrop) { delete hDrop; }
