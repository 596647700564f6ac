#include "platform/mfc/resources.h"

namespace {

const AFX_RESOURCES*& Current() {
    static const AFX_RESOURCES* current = nullptr;
    return current;
}

}  // namespace

const AFX_RESOURCES* AfxSetResources(const AFX_RESOURCES* resources) {
    const AFX_RESOURCES* previous = Current();
    Current() = resources;
    return previous;
}

const AFX_RESOURCES* AfxGetResources() { return Current(); }

const AFX_DLGTEMPLATE* AfxFindDialogTemplate(UINT id) {
    if (Current() == nullptr) {
        return nullptr;
    }
    for (const AFX_DLGTEMPLATE& dialog : Current()->dialogs) {
        if (dialog.id == id) {
            return &dialog;
        }
    }
    return nullptr;
}

LPCWSTR AfxFindStringResource(UINT id) {
    if (Current() == nullptr) {
        return nullptr;
    }
    for (const AFX_STRINGRES& string : Current()->strings) {
        if (string.id == id) {
            return string.text;
        }
    }
    return nullptr;
}

const AFX_ICONRES* AfxFindIconResource(UINT id) {
    if (Current() == nullptr) {
        return nullptr;
    }
    for (const AFX_ICONRES& icon : Current()->icons) {
        if (icon.id == id) {
            return &icon;
        }
    }
    return nullptr;
}
