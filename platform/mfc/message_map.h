// The message-map macros. Each entry's thunk is a captureless lambda that casts the target to the
// class whose map it is and calls the named handler, so a handler with the wrong signature is a
// compile error instead of a crash.
#pragma once

// Macros only: they are expanded where the classes are declared, beside cmdtarget.h (CCmdTarget,
// AFX_MSGMAP) and, for ON_WM_DROPFILES, shellapi.h (HDROP), so this header includes neither and
// stands at the bottom of the layer's include stack.

#define afx_msg

// clang-format off
#define DECLARE_MESSAGE_MAP()                         \
  protected:                                          \
    static const AFX_MSGMAP* GetThisMessageMap();     \
    virtual const AFX_MSGMAP* GetMessageMap() const;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
        using ThisClass [[maybe_unused]] = theClass;                                  \
        using TheBaseClass = baseClass;                                               \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                             \
            {0, 0, 0, 0, nullptr}};                                                   \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap,       \
                                              &_messageEntries[0]};                   \
        return &messageMap;                                                           \
    }

#define AFX_MSG_THUNK(body)                                                           \
    [](CCmdTarget* target, [[maybe_unused]] WPARAM wParam,                            \
       [[maybe_unused]] LPARAM lParam) -> LRESULT body
// clang-format on

// void OnSysCommand(UINT nID, LPARAM lParam)
#define ON_WM_SYSCOMMAND()                                                                 \
    {WM_SYSCOMMAND, 0, 0, 0, AFX_MSG_THUNK({                                               \
         static_cast<ThisClass*>(target)->OnSysCommand(static_cast<UINT>(wParam), lParam); \
         return 0;                                                                         \
     })},

// void OnPaint()
#define ON_WM_PAINT()                                \
    {WM_PAINT, 0, 0, 0, AFX_MSG_THUNK({              \
         static_cast<ThisClass*>(target)->OnPaint(); \
         return 0;                                   \
     })},

// HCURSOR OnQueryDragIcon()
#define ON_WM_QUERYDRAGICON()                                                                  \
    {WM_QUERYDRAGICON, 0, 0, 0, AFX_MSG_THUNK({                                                \
         return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(target)->OnQueryDragIcon()); \
     })},

// void OnClose()
#define ON_WM_CLOSE()                                \
    {WM_CLOSE, 0, 0, 0, AFX_MSG_THUNK({              \
         static_cast<ThisClass*>(target)->OnClose(); \
         return 0;                                   \
     })},

// void OnTimer(UINT_PTR nIDEvent)
#define ON_WM_TIMER()                                                             \
    {WM_TIMER, 0, 0, 0, AFX_MSG_THUNK({                                           \
         static_cast<ThisClass*>(target)->OnTimer(static_cast<UINT_PTR>(wParam)); \
         return 0;                                                                \
     })},

// void OnDropFiles(HDROP hDropInfo)
#define ON_WM_DROPFILES()                                                               \
    {WM_DROPFILES, 0, 0, 0, AFX_MSG_THUNK({                                             \
         static_cast<ThisClass*>(target)->OnDropFiles(reinterpret_cast<HDROP>(wParam)); \
         return 0;                                                                      \
     })},

// LRESULT memberFxn(WPARAM wParam, LPARAM lParam), for a message of the program's own (WM_APP
// and up).
#define ON_MESSAGE(message, memberFxn)    \
    {static_cast<UINT>(message), 0, 0, 0, \
     AFX_MSG_THUNK({ return (static_cast<ThisClass*>(target)->*(memberFxn))(wParam, lParam); })},

// void memberFxn(), for WM_COMMAND with a notification code and an id.
#define ON_CONTROL(wNotifyCode, id, memberFxn)                                                 \
    {WM_COMMAND, static_cast<UINT>(wNotifyCode), static_cast<UINT>(id), static_cast<UINT>(id), \
     AFX_MSG_THUNK({                                                                           \
         (static_cast<ThisClass*>(target)->*(memberFxn))();                                    \
         return 0;                                                                             \
     })},

#define ON_COMMAND(id, memberFxn) ON_CONTROL(0, id, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
