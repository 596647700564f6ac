// What only the Win32 backend has: the window's real system menu, painting through
// BeginPaint/EndPaint, the drag icon answered through the dialog procedure, icons made from the
// resource table's .ico bytes when the program has no icon resource of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mfc/afxwin.h"
#include "platform/mfc/test_app.h"
#include "platform/mfc/testing.h"
#include "platform/mfc/window_win32.h"

namespace {

// Opens small dialogs on real windows, sends them system messages and checks what the dialog
// recorded or what Windows reports. The fixture installs a table with one template and one icon,
// which must happen before a WindowsDialog is constructed, because its constructor loads the icon
// by id. RunWithScenario runs a lambda against the open dialog, and the lambda ends it with
// EndDialog or SC_CLOSE. The tests after those need no dialog: they feed altered icon bytes to the
// decoder and collect trace lines.
constexpr UINT kDialogId = 600;
constexpr UINT kIconId = 128;
constexpr UINT kAbout = 0x10;

// A 32x32 icon of one 32-bit image: the directory, the bitmap header (height doubled for the
// mask), the pixels and the mask.
std::vector<unsigned char> MakeIco() {
    std::vector<unsigned char> ico;
    // Appends the low bytes of value, lowest first, as the .ico format stores its numbers: put(22,
    // 4) gives 16 00 00 00.
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) ico.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    const std::uint32_t pixels = 32 * 32 * 4;
    // One bit per pixel, so a row of 32 takes 4 bytes and the mask 128; image comes to 40 + 4096 +
    // 128 = 4264.
    const std::uint32_t mask = 32 * 4;
    const std::uint32_t image = 40 + pixels + mask;
    put(0, 2), put(1, 2), put(1, 2);
    // The header takes 6 bytes and this entry 16, which is why the image starts at offset 22.
    put(32, 1), put(32, 1), put(0, 1), put(0, 1), put(1, 2), put(32, 2), put(image, 4), put(22, 4);
    put(40, 4), put(32, 4), put(64, 4), put(1, 2), put(32, 2), put(0, 4), put(pixels + mask, 4);
    put(0, 4), put(0, 4), put(0, 4), put(0, 4);
    // Stored as C0 80 20 FF: blue, green, red and an opaque alpha.
    for (std::uint32_t i = 0; i < 32 * 32; ++i) put(0xFF2080C0, 4);
    for (std::uint32_t i = 0; i < mask; ++i) put(0, 1);
    return ico;
}

const std::vector<unsigned char>& Ico() {
    // Kept for the whole run, because SetUp puts a pointer to these bytes into the icon table.
    static const std::vector<unsigned char> ico = MakeIco();
    return ico;
}

const AFX_DLGITEM kItems[] = {
    {L"BUTTON", IDOK, L"确定", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 8, 8, 48,
     16, 0},
};
// The position 0,0 makes the dialog procedure centre the window, and WS_SYSMENU gives it the
// system menu that the first test extends.
const AFX_DLGTEMPLATE kDialogs[] = {
    {kDialogId, DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 120, 64, L"窗口",
     L"MS Shell Dlg", 9, 0, 0, 1, kItems},
};

class WindowsDialog : public CDialog {
public:
    WindowsDialog() : CDialog(kDialogId) { m_hIcon = AfxGetApp()->LoadIcon(kIconId); }
    HICON m_hIcon;
    std::vector<UINT> m_commands;
    HDC m_paintedOn = nullptr;

protected:
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam) {
        // Recorded before the base class acts, so SC_CLOSE is in the list although it ends the
        // dialog.
        m_commands.push_back(nID);
        CDialog::OnSysCommand(nID, lParam);
    }
    afx_msg void OnPaint() {
        if (IsIconic()) {
            // Constructing a CPaintDC validates the window's update region, so it is done only
            // where this handler paints; ahead of the base class's OnPaint it would leave that
            // nothing to paint.
            CPaintDC dc(this);
            m_paintedOn = dc.GetSafeHdc();
            dc.DrawIcon(3, 4, m_hIcon);
        } else {
            CDialog::OnPaint();
        }
    }
    afx_msg HCURSOR OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(WindowsDialog, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

class DialogWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        icons_[0] = {kIconId, {Ico().data(), Ico().size()}};
        resources_ = {kDialogs, {}, icons_};
        // The table is a member of the fixture, so TearDown has to put the previous one back
        // before the fixture is destroyed.
        previous_ = AfxSetResources(&resources_);
    }
    void TearDown() override {
        mfc_testing::SetModalHook(nullptr);
        AfxSetResources(previous_);
    }
    AFX_ICONRES icons_[1];
    AFX_RESOURCES resources_{};
    const AFX_RESOURCES* previous_ = nullptr;
};

TEST_F(DialogWindowsTest, TheSystemMenuIsTheWindowsOwnAndItsItemsReachOnSysCommand) {
    WindowsDialog dialog;
    int before = -1;
    int after = -1;
    std::wstring text;
    const INT_PTR result = RunWithScenario(dialog, [&](CDialog& d) {
        CMenu* menu = d.GetSystemMenu(FALSE);
        // A failed ASSERT returns from the lambda only; the checks after RunWithScenario still
        // run.
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(::IsMenu(menu->m_hMenu));
        before = ::GetMenuItemCount(menu->m_hMenu);
        EXPECT_TRUE(menu->AppendMenu(MF_SEPARATOR));
        EXPECT_TRUE(menu->AppendMenu(MF_STRING, kAbout, L"关于 Zolvane(&A)..."));
        after = ::GetMenuItemCount(menu->m_hMenu);
        wchar_t buffer[64] = {};
        ::GetMenuStringW(menu->m_hMenu, kAbout, buffer, 64, MF_BYCOMMAND);
        text = buffer;
        // Asking for a reset yields no menu, so the pointer from the first call is the one to work
        // with.
        EXPECT_EQ(d.GetSystemMenu(TRUE), nullptr);
        // As the system sends a chosen item: the about item, then Close.
        ::SendMessageW(d.m_hWnd, WM_SYSCOMMAND, kAbout, 0);
        ::SendMessageW(d.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    // No EndDialog was called: SC_CLOSE went through OnSysCommand to the base class and came out
    // as IDCANCEL.
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_GT(before, 0);
    // The separator and the about item.
    EXPECT_EQ(after, before + 2);
    EXPECT_EQ(text, L"关于 Zolvane(&A)...");
    EXPECT_EQ(dialog.m_commands, (std::vector<UINT>{kAbout, SC_CLOSE}));
}

TEST_F(DialogWindowsTest, AMinimisedWindowPaintsItsIconInThePaintContext) {
    WindowsDialog dialog;
    ASSERT_NE(dialog.m_hIcon, nullptr);
    std::vector<mfc_testing::DrawnIcon> drawn;
    // Drops icons drawn earlier, so that the count of one below belongs to this paint alone.
    mfc_testing::TakeDrawnIcons();
    RunWithScenario(dialog, [&](CDialog& d) {
        mfc_testing::SetIconic(d, true);
        ASSERT_TRUE(::InvalidateRect(d.m_hWnd, nullptr, TRUE));
        // UpdateWindow sends WM_PAINT before it returns, so the paint happens while the dialog
        // still counts as iconic.
        ASSERT_TRUE(::UpdateWindow(d.m_hWnd));
        mfc_testing::SetIconic(d, false);
        drawn = mfc_testing::TakeDrawnIcons();
        d.EndDialog(IDOK);
    });
    EXPECT_NE(dialog.m_paintedOn, nullptr);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].icon, dialog.m_hIcon);
    EXPECT_EQ(drawn[0].x, 3);
    EXPECT_EQ(drawn[0].y, 4);
}

TEST_F(DialogWindowsTest, TheDragIconComesBackThroughTheDialogProcedure) {
    WindowsDialog dialog;
    LRESULT answer = 0;
    RunWithScenario(dialog, [&](CDialog& d) {
        // The dialog procedure returns this answer directly instead of through DWLP_MSGRESULT; the
        // value sent back must be the icon handle itself.
        answer = ::SendMessageW(d.m_hWnd, WM_QUERYDRAGICON, 0, 0);
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(reinterpret_cast<HICON>(answer), dialog.m_hIcon);
}

// MFC centres a dialog on its owner unless it placed itself; the template at 0,0 did not.
TEST_F(DialogWindowsTest, ADialogAtTheOriginIsCentredOnItsOwner) {
    WindowsDialog outer;
    RECT owner{};
    RECT owned{};
    RunWithScenario(outer, [&](CDialog& o) {
        // Moves the owner away from the screen's corner and makes it large, so that the clamp to 0
        // in Centre does not shift the inner dialog.
        ASSERT_TRUE(
            ::SetWindowPos(o.m_hWnd, nullptr, 40, 30, 600, 400, SWP_NOZORDER | SWP_NOACTIVATE));
        ASSERT_TRUE(::GetWindowRect(o.m_hWnd, &owner));
        CDialog inner(kDialogId, &o);
        RunWithScenario(inner, [&](CDialog& i) {
            EXPECT_TRUE(::GetWindowRect(i.m_hWnd, &owned));
            EXPECT_EQ(::GetWindow(i.m_hWnd, GW_OWNER), o.m_hWnd);
            EXPECT_FALSE(::IsWindowEnabled(o.m_hWnd)) << "the owner takes no input meanwhile";
            i.EndDialog(IDOK);
        });
        EXPECT_TRUE(::IsWindowEnabled(o.m_hWnd));
        o.EndDialog(IDOK);
    });
    // Both rectangles start as zeros, so without this check an inner dialog that never ran could
    // be compared by its empty rectangle.
    ASSERT_GT(owned.right - owned.left, 0);
    // Halving the odd sizes may lose a pixel, hence the tolerance of 1.
    EXPECT_NEAR((owned.left + owned.right) / 2, (owner.left + owner.right) / 2, 1);
    EXPECT_NEAR((owned.top + owned.bottom) / 2, (owner.top + owner.bottom) / 2, 1);
}

TEST_F(DialogWindowsTest, IconsComeFromTheTablesIcoBytesOncePerId) {
    HICON first = AfxGetApp()->LoadIcon(kIconId);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(AfxGetApp()->LoadIcon(kIconId), first);
    // GetIconInfo hands over copies of both bitmaps, which the caller has to delete.
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(first, &info));
    BITMAP bitmap{};
    ASSERT_NE(::GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap), 0);
    // The table's image is 32 wide, but the icon is expected at the system's own icon width,
    // whatever that is here.
    EXPECT_EQ(bitmap.bmWidth, ::GetSystemMetrics(SM_CXICON));
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    EXPECT_EQ(AfxGetApp()->LoadIcon(kIconId + 1), nullptr);
}

TEST(IconBytesTest, BytesThatAreNoIconGiveNoIcon) {
    const std::vector<unsigned char> good = MakeIco();
    EXPECT_EQ(mfc_impl::IconFromIcoBytes({}), nullptr);
    // 30 bytes hold the 22 of the directory and only 8 of the 40-byte bitmap header.
    std::vector<unsigned char> cut(good.begin(), good.begin() + 30);
    EXPECT_EQ(mfc_impl::IconFromIcoBytes(cut), nullptr);
    std::vector<unsigned char> wrongType = good;
    wrongType[2] = 2;  // a cursor file
    EXPECT_EQ(mfc_impl::IconFromIcoBytes(wrongType), nullptr);
    std::vector<unsigned char> beyond = good;
    // Byte 18 is the low byte of the offset: 22 becomes 255, and 255 + 4264 = 4519 lies beyond the
    // 4286 bytes there are.
    beyond[18] = 0xFF;  // the image's offset past the end
    EXPECT_EQ(mfc_impl::IconFromIcoBytes(beyond), nullptr);
    HICON icon = mfc_impl::IconFromIcoBytes(good);
    EXPECT_NE(icon, nullptr);
    if (icon != nullptr) ::DestroyIcon(icon);
}

}  // namespace

namespace {

// The program traces with narrow formats (%hs for its narrow texts, as on Windows) and wide ones;
// MinGW's printf must read both the way the program means.
TEST(TraceWindowsTest, NarrowAndWideFormatsReadTheirArgumentsAsTheProgramMeans) {
    std::vector<CString> lines;
    mfc_testing::SetTraceSink([&](const CString& text) { lines.push_back(text); });
    TRACE("Warning: %hs (%s) %d\n", "narrow", "plain", 42);
    // The cast comes before the shift, since 1 << 33 does not fit an int; the result needs all 64
    // bits to print correctly.
    TRACE(traceAppMsg, 0, L"%s=%hs %I64d\n", L"键", "value", static_cast<long long>(1) << 33);
    // The sink refers to the local lines, so it is removed before an ASSERT can leave the test.
    mfc_testing::SetTraceSink(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], L"Warning: narrow (plain) 42\n");
    EXPECT_EQ(lines[1], L"键=value 8589934592\n");
}

}  // namespace
