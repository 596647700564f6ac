// Message dispatch without a window: which handler a message reaches through the maps of a class
// hierarchy, how parameters are unpacked, and where unhandled commands go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mfc/test_app.h"
#include "platform/mfc/wnd.h"

namespace {

// The log is shared with the test application, whose "app 7" entry appears beside those of the
// windows.
std::vector<std::string>& Log() { return TestLog(); }

class BaseWnd : public CWnd {
public:
    afx_msg void OnPaint() { Log().push_back("base paint"); }
    afx_msg void OnFive() { Log().push_back("base 5"); }
    afx_msg void OnSix() { Log().push_back("base 6"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(BaseWnd, CWnd)
ON_WM_PAINT()
ON_BN_CLICKED(5, &BaseWnd::OnFive)
ON_BN_CLICKED(6, &BaseWnd::OnSix)
END_MESSAGE_MAP()

class DerivedWnd : public BaseWnd {
public:
    // Hides the base handler without being virtual, so the maps alone decide which of the two
    // runs.
    afx_msg void OnFive() { Log().push_back("derived 5"); }
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam) {
        Log().push_back("syscommand " + std::to_string(nID) + " " + std::to_string(lParam));
    }
    // Not a real cursor, just a recognisable value to follow through the cast to LRESULT and back
    // to the sender.
    afx_msg HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(0x1234); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(DerivedWnd, BaseWnd)
ON_WM_SYSCOMMAND()
ON_BN_CLICKED(5, &DerivedWnd::OnFive)
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

WPARAM Clicked(int id) { return MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED); }

class MessageMapTest : public ::testing::Test {
protected:
    // The log outlives a single test, so entries left by an earlier one would break the exact
    // comparisons.
    void SetUp() override { Log().clear(); }
};

TEST_F(MessageMapTest, TheMostDerivedEntryWinsAndBaseEntriesAreInherited) {
    DerivedWnd wnd;
    wnd.SendMessage(WM_COMMAND, Clicked(5), 0);
    wnd.SendMessage(WM_COMMAND, Clicked(6), 0);
    wnd.SendMessage(WM_PAINT);
    // Id 5 is in both maps and stops at the derived one; id 6 and WM_PAINT are found only in the
    // base map.
    EXPECT_EQ(Log(), (std::vector<std::string>{"derived 5", "base 6", "base paint"}));
}

TEST_F(MessageMapTest, HandlersGetTheMessageParameters) {
    DerivedWnd wnd;
    wnd.SendMessage(WM_SYSCOMMAND, 0x1F, 42);
    EXPECT_EQ(Log(), (std::vector<std::string>{"syscommand 31 42"}));
    EXPECT_EQ(wnd.SendMessage(WM_QUERYDRAGICON), 0x1234);
}

TEST_F(MessageMapTest, CommandsMatchBothIdAndNotificationCode) {
    DerivedWnd wnd;
    // Differs from BN_CLICKED, which is 0, so id 5 matches but its code does not. Clicked(8) is
    // the reverse: the right code with an id in neither map.
    constexpr WORD kOtherNotification = 0x0300;
    wnd.SendMessage(WM_COMMAND, MAKEWPARAM(5, kOtherNotification), 0);
    wnd.SendMessage(WM_COMMAND, Clicked(8), 0);
    EXPECT_TRUE(Log().empty());
}

TEST_F(MessageMapTest, CommandsNoWindowHandlesReachTheApplication) {
    BaseWnd wnd;
    // Code 0 equals both BN_CLICKED and the code ON_COMMAND uses, so only the id, absent from the
    // window's map, sends this on to the application.
    wnd.SendMessage(WM_COMMAND, MAKEWPARAM(7, 0), 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{"app 7"}));
}

TEST_F(MessageMapTest, AWindowlessObjectIgnoresUnhandledMessages) {
    // BaseWnd, unlike DerivedWnd, has no WM_SYSCOMMAND entry, so the message runs through the maps
    // unhandled and yields 0.
    BaseWnd wnd;
    EXPECT_EQ(wnd.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0), 0);
    EXPECT_EQ(wnd.SendMessage(WM_CLOSE), 0);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(wnd.GetSystemMenu(FALSE), nullptr);
    EXPECT_FALSE(wnd.IsIconic());
}

}  // namespace
