// What a dialog that watches long work needs, under a virtual display: timers, messages posted
// from another thread, a progress bar attached with DDX_Control, item texts, and files dropped
// from a file manager.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/mfc/afxwin.h"
#include "platform/mfc/test_app.h"
#include "platform/mfc/testing.h"

namespace {

constexpr UINT kRuntimeDialog = 510;
constexpr int kName = 40;
constexpr int kReadOnly = 41;
constexpr int kBar = 42;
constexpr UINT kPosted = WM_APP + 1;
constexpr UINT kLastPosted = WM_APP + 2;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

const AFX_DLGITEM kItems[] = {
    {L"STATIC", kName, L"", kChild | SS_LEFT | SS_NOPREFIX, 0, 8, 8, 160, 8, 0},
    {L"EDIT", kReadOnly, L"", kChild | ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP, 0, 8, 20, 160, 8,
     0},
    {L"msctls_progress32", kBar, L"", kChild | WS_BORDER, 0, 8, 32, 160, 8, 0},
    {L"BUTTON", IDCANCEL, L"取消", kChild | BS_PUSHBUTTON | WS_TABSTOP, 0, 120, 48, 48, 16, 0},
};

const AFX_DLGTEMPLATE kDialogs[] = {
    {kRuntimeDialog, DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 176, 72, L"工作中",
     L"MS Shell Dlg", 9, 0, 0, 1, kItems},
};

const AFX_RESOURCES kResources = {kDialogs, {}, {}};

class RuntimeDialog : public CDialog {
public:
    RuntimeDialog() : CDialog(kRuntimeDialog) {}

    CProgressCtrl m_progress;
    std::vector<UINT_PTR> m_ticks;
    int m_ticksBeforeKill = 3;
    std::vector<WPARAM> m_posted;
    std::vector<std::thread::id> m_postedOn;
    std::vector<std::vector<std::wstring>> m_drops;
    std::wstring m_cut;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        CDialog::DoDataExchange(pDX);
        DDX_Control(pDX, kBar, m_progress);
    }
    afx_msg void OnTimer(UINT_PTR nIDEvent) {
        m_ticks.push_back(nIDEvent);
        if (static_cast<int>(m_ticks.size()) == m_ticksBeforeKill) {
            EXPECT_TRUE(KillTimer(nIDEvent));
            EndDialog(IDOK);
        }
    }
    afx_msg LRESULT OnPosted(WPARAM wParam, LPARAM /*lParam*/) {
        m_posted.push_back(wParam);
        m_postedOn.push_back(std::this_thread::get_id());
        return 0;
    }
    afx_msg LRESULT OnLastPosted(WPARAM /*wParam*/, LPARAM /*lParam*/) {
        EndDialog(IDOK);
        return 0;
    }
    afx_msg void OnDropFiles(HDROP hDropInfo) {
        std::vector<std::wstring> files;
        const UINT count = DragQueryFile(hDropInfo, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            std::wstring path(DragQueryFile(hDropInfo, i, nullptr, 0), L'\0');
            EXPECT_EQ(DragQueryFile(hDropInfo, i, path.data(), static_cast<UINT>(path.size() + 1)),
                      path.size());
            files.push_back(path);
        }
        wchar_t cut[4] = {};
        EXPECT_EQ(DragQueryFile(hDropInfo, 0, cut, 4), 3u);
        m_cut = cut;
        EXPECT_EQ(DragQueryFile(hDropInfo, count, cut, 4), 0u);
        m_drops.push_back(files);
        DragFinish(hDropInfo);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(RuntimeDialog, CDialog)
ON_WM_TIMER()
ON_MESSAGE(kPosted, &RuntimeDialog::OnPosted)
ON_MESSAGE(kLastPosted, &RuntimeDialog::OnLastPosted)
ON_WM_DROPFILES()
END_MESSAGE_MAP()

class DialogRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = AfxSetResources(&kResources);
        assertions_ = mfc_testing::AssertionFailureCount();
    }
    void TearDown() override {
        AfxSetResources(previous_);
        EXPECT_EQ(mfc_testing::AssertionFailureCount(), assertions_);
    }

    const AFX_RESOURCES* previous_ = nullptr;
    int assertions_ = 0;
};

TEST_F(DialogRuntimeTest, ATimerSendsWmTimerUntilItIsKilled) {
    RuntimeDialog dialog;
    const INT_PTR result = RunWithScenario(dialog, [](CDialog& d) {
        EXPECT_EQ(d.SetTimer(7, 10, nullptr), 7u);
        // Timer procedures are not supported: the messages go to the window.
        EXPECT_EQ(d.SetTimer(8, 10, [](HWND, UINT, UINT_PTR, DWORD) {}), 0u);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.m_ticks, (std::vector<UINT_PTR>{7, 7, 7}));
    EXPECT_FALSE(dialog.KillTimer(7));
}

TEST_F(DialogRuntimeTest, MessagesPostedFromAnotherThreadArriveInOrderOnTheWindowsThread) {
    RuntimeDialog dialog;
    std::thread worker;
    constexpr WPARAM kCount = 200;
    const INT_PTR result = RunWithScenario(dialog, [&](CDialog& d) {
        worker = std::thread([&d] {
            for (WPARAM i = 0; i < kCount; ++i) {
                EXPECT_TRUE(d.PostMessage(kPosted, i, 0));
            }
            d.PostMessage(kLastPosted);
        });
    });
    worker.join();
    EXPECT_EQ(result, IDOK);
    ASSERT_EQ(dialog.m_posted.size(), kCount);
    for (WPARAM i = 0; i < kCount; ++i) {
        EXPECT_EQ(dialog.m_posted[i], i);
        EXPECT_EQ(dialog.m_postedOn[i], std::this_thread::get_id());
    }
}

TEST_F(DialogRuntimeTest, TheProgressBarAndTheItemTextsShowWhatTheyAreGiven) {
    RuntimeDialog dialog;
    RunWithScenario(dialog, [&](CDialog& d) {
        ASSERT_NE(dialog.m_progress.m_hWnd, nullptr);
        dialog.m_progress.SetRange32(0, 2000);
        EXPECT_EQ(dialog.m_progress.SetPos(500), 0);
        EXPECT_EQ(mfc_testing::ProgressPercent(d, kBar), 25);
        // Positions beyond the range are kept within it.
        EXPECT_EQ(dialog.m_progress.SetPos(5000), 500);
        EXPECT_EQ(mfc_testing::ProgressPercent(d, kBar), 100);
        dialog.m_progress.SetPos(-3);
        EXPECT_EQ(mfc_testing::ProgressPercent(d, kBar), 0);

        // An ampersand of a file name is text, not a mnemonic, in an SS_NOPREFIX static.
        d.SetDlgItemText(kName, L"R&D 报告.jpg");
        d.SetDlgItemText(kReadOnly, L"/tmp/上传.jpg");
        EXPECT_EQ(mfc_testing::ControlText(d, kName), L"R&D 报告.jpg");
        EXPECT_EQ(mfc_testing::ControlText(d, kReadOnly), L"/tmp/上传.jpg");
        // The read-only edit is the first tab stop, so it has the focus, not the button.
        // The window manager activates the window, which gives it the focus, in its own time.
        EXPECT_TRUE(mfc_testing::PumpUntil(
            [&] { return mfc_testing::FocusedControlId(d) == kReadOnly; }, 5000))
            << "the focus is on control " << mfc_testing::FocusedControlId(d);
        d.EndDialog(IDOK);
    });
    // The attached control goes with the dialog's window.
    EXPECT_EQ(dialog.m_progress.m_hWnd, nullptr);
}

TEST_F(DialogRuntimeTest, FilesDroppedOnTheDialogOrItsControlsArriveAsLocalPaths) {
    RuntimeDialog dialog;
    RunWithScenario(dialog, [&](CDialog& d) {
        const std::string one = "file:///tmp/a%20b/%E4%B8%8A%E4%BC%A0.jpg\r\n";
        EXPECT_FALSE(mfc_testing::DropFiles(d, 0, one));  // not accepted yet
        d.DragAcceptFiles(TRUE);
        EXPECT_TRUE(mfc_testing::DropFiles(d, kReadOnly, one + "file:///tmp/second\r\n"));
        EXPECT_TRUE(mfc_testing::DropFiles(d, 0, "file:///srv/x.bin\r\n"));
        d.DragAcceptFiles(FALSE);
        EXPECT_FALSE(mfc_testing::DropFiles(d, 0, one));
        d.EndDialog(IDOK);
    });
    ASSERT_EQ(dialog.m_drops.size(), 2u);
    EXPECT_EQ(dialog.m_drops[0], (std::vector<std::wstring>{L"/tmp/a b/上传.jpg", L"/tmp/second"}));
    EXPECT_EQ(dialog.m_drops[1], (std::vector<std::wstring>{L"/srv/x.bin"}));
    EXPECT_EQ(dialog.m_cut, L"/sr");
}

// A dialog ended while a modal dialog above it waits for work ends only once that one has, as
// MFC's modal loops end innermost first.
TEST_F(DialogRuntimeTest, ADialogEndedBelowAnotherOneEndsAfterIt) {
    RuntimeDialog outer;
    RuntimeDialog inner;
    INT_PTR innerResult = 0;
    bool innerStillRan = false;
    const INT_PTR outerResult = RunWithScenario(outer, [&](CDialog&) {
        innerResult = RunWithScenario(inner, [&](CDialog& d) {
            outer.EndDialog(5);
            mfc_testing::PumpUntil([] { return false; }, 100);
            innerStillRan = mfc_testing::ControlExists(d, kBar);
            d.EndDialog(6);
        });
    });
    EXPECT_TRUE(innerStillRan);
    EXPECT_EQ(innerResult, 6);
    EXPECT_EQ(outerResult, 5);
}

}  // namespace
