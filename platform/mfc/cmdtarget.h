// CObject, run-time classes and CCmdTarget with its message map: the table through which window
// messages and commands reach handler functions. The macros of message_map.h fill the tables.
#pragma once

#include "platform/win32/winuser.h"

class CObject;
class CCmdTarget;

// Only the class's name: the program names a class with RUNTIME_CLASS and never creates one
// through it.
struct CRuntimeClass {
    LPCSTR m_lpszClassName;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

class CObject {
public:
    virtual ~CObject() = default;
};

// A handler thunk: calls the member function an entry names on the target, unpacking the
// message's parameters as that handler's signature expects.
using AFX_PMSG = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // WM_*
    UINT nCode;     // notification code for WM_COMMAND
    UINT nID;       // first command id for WM_COMMAND
    UINT nLastID;   // last command id of the range
    AFX_PMSG pfn;   // null ends the table
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

class CCmdTarget : public CObject {
public:
    // Looks for a WM_COMMAND entry for the id and code in this object's maps and calls it; FALSE
    // when none handles it.
    virtual BOOL OnCmdMsg(UINT nID, int nCode);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;

    // The first entry for the message, from the most derived map to the base maps; for
    // WM_COMMAND, nID and nCode must match too. Null when there is none.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT nMessage, UINT nCode, UINT nID) const;
};
