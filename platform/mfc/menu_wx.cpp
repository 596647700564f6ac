/*
 * Only lists the items; a separator is tested first, so it needs no text and drops its id.
 */
#include "platform/mfc/menu.h"

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
    if ((nFlags & MF_SEPARATOR) != 0) {
        m_items.push_back({nFlags, 0, CString()});
        return TRUE;
    }
    if (lpszNewItem == nullptr) {
        return FALSE;
    }
    m_items.push_back({nFlags, nIDNewItem, CString(lpszNewItem)});
    return TRUE;
}
