// CMenu: a list of items. The window's system menu is one; the layer shows it as a popup
// (dialog_window_wx.cpp) and routes the chosen id to WM_SYSCOMMAND.
#pragma once

#include <vector>

#include "platform/mfc/cstring.h"

class CMenu {
public:
    struct Item {
        UINT flags;  // MF_STRING or MF_SEPARATOR
        UINT_PTR id;
        CString text;
    };

    // Appends an item; FALSE for a text item without text.
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr);
    const std::vector<Item>& Items() const { return m_items; }

    // The system's menu behind this one, where there is one (Windows' system menu); the items
    // are appended to it as well.
    HMENU m_hMenu = nullptr;

private:
    std::vector<Item> m_items;
};
