#include "platform/mfc/menu.h"

// The item goes to the system's menu when there is one, and is listed once the system took it.
BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
    const bool separator = (nFlags & MF_SEPARATOR) != 0;
    if (!separator && lpszNewItem == nullptr) {
        return FALSE;
    }
    if (m_hMenu != nullptr && !::AppendMenuW(m_hMenu, nFlags, nIDNewItem, lpszNewItem)) {
        return FALSE;
    }
    if (separator) {
        m_items.push_back({nFlags, 0, CString()});
    } else {
        m_items.push_back({nFlags, nIDNewItem, CString(lpszNewItem)});
    }
    return TRUE;
}
