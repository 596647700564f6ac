// The main dialog and the application's start-up under a virtual display: initial texts and
// focus, hidden controls, the system menu and About box, the ways out and the storage client's
// release, minimised painting and the failed-creation warnings.
#include "app/zolvanedlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/dialog_test_support.h"
#include "app/resource.h"
#include "app/zolvane.h"
#include "platform/mfc/testing.h"
#include "tests/run_process.h"
#include "platform/win32/convert.h"

namespace {

using mfc_testing::Key;

class ZolvaneDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        DialogEvents().clear();
        assertions_ = mfc_testing::AssertionFailureCount();
        mfc_testing::SetMessageBoxHook([](const CString& text, UINT) {
            ADD_FAILURE() << "unexpected message box: " << WideToAnsi(text);
            return IDOK;
        });
    }
    void TearDown() override {
        mfc_testing::SetMessageBoxHook(nullptr);
        mfc_testing::SetPopupMenuHook(nullptr);
        // Neither the layer's nor the toolkit's assertions may fail.
        EXPECT_EQ(mfc_testing::AssertionFailureCount(), assertions_);
    }

    int assertions_ = 0;
};

TEST_F(ZolvaneDlgTest, OpensWithItsTextsAndTheFocusOnTheUploadButton) {
    ObservedDlg dlg;
    const INT_PTR result = RunDialog(dlg, [&](CDialog& d) {
        EXPECT_EQ(mfc_testing::WindowText(d), L"ZolvaneDemo");
        EXPECT_EQ(mfc_testing::ControlText(d, IDC_EDIT_UPLOAD_KEY), L"a/testUpload1.jpg");
        EXPECT_EQ(mfc_testing::ControlText(d, IDC_EDIT_LOCAL_FILE), L"C:\\work\\scap.jpg");
        EXPECT_EQ(mfc_testing::ControlText(d, IDC_EDIT_DOWNLOAD_KEY), L"a/testUpload1.jpg");
        EXPECT_EQ(mfc_testing::ControlText(d, IDC_EDIT_MULTILINE), L"");
        EXPECT_EQ(mfc_testing::ControlText(d, IDOK), L"上传文件");
        EXPECT_EQ(mfc_testing::FocusedControlId(d), IDOK);
        EXPECT_TRUE(mfc_testing::IsDefaultButton(d, IDOK));
        // Template order, which is the tab order.
        EXPECT_EQ(mfc_testing::ControlIds(d),
                  (std::vector<int>{IDOK, IDC_STATIC, IDC_STATIC, IDC_EDIT_UPLOAD_KEY,
                                    IDC_EDIT_DOWNLOAD_KEY, IDC_STATIC, IDC_EDIT_LOCAL_FILE,
                                    IDC_BUTTON_DOWNLOAD, IDC_EDIT_MULTILINE}));
        for (int id : {IDOK, IDC_EDIT_UPLOAD_KEY, IDC_EDIT_LOCAL_FILE}) {
            EXPECT_TRUE(mfc_testing::ControlVisible(d, id)) << id;
        }
        for (int id : {IDC_EDIT_DOWNLOAD_KEY, IDC_BUTTON_DOWNLOAD, IDC_EDIT_MULTILINE}) {
            EXPECT_FALSE(mfc_testing::ControlVisible(d, id)) << id;
        }
        ASSERT_NE(dlg.m_hIcon, nullptr);
        EXPECT_EQ(d.GetIcon(TRUE), dlg.m_hIcon);
        EXPECT_EQ(d.GetIcon(FALSE), dlg.m_hIcon);
        mfc_testing::PressKey(d, Key::Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(ZolvaneDlgTest, HiddenEditsTakePartInEveryExchange) {
    ObservedDlg dlg;
    RunDialog(dlg, [&](CDialog& d) {
        dlg.m_strDownloadKey = L"changed";
        dlg.m_strMultiLine = L"changed";
        d.UpdateData(TRUE);
        EXPECT_EQ(dlg.m_strDownloadKey, L"a/testUpload1.jpg");
        EXPECT_EQ(dlg.m_strMultiLine, L"");
        EXPECT_FALSE(mfc_testing::ControlVisible(d, IDC_EDIT_DOWNLOAD_KEY));
        mfc_testing::PressKey(d, Key::Escape);
    });
}

TEST_F(ZolvaneDlgTest, TheSystemMenuHoldsTheAboutItem) {
    std::vector<std::pair<UINT_PTR, std::wstring>> items;
    mfc_testing::SetPopupMenuHook([&](const CMenu& menu) -> UINT {
        for (const CMenu::Item& item : menu.Items()) {
            items.emplace_back(item.id, std::wstring(item.text));
        }
        return IDM_ABOUTBOX;
    });
    std::vector<std::wstring> nestedTitles;
    ObservedDlg dlg;
    RunDialog(
        dlg,
        [](CDialog& d) {
            mfc_testing::RightClickBackground(d);
            mfc_testing::PressKey(d, Key::Escape);
        },
        [&](CDialog& about) {
            nestedTitles.push_back(std::wstring(mfc_testing::WindowText(about)));
            EXPECT_TRUE(mfc_testing::IsDefaultButton(about, IDOK));
            EXPECT_EQ(mfc_testing::ControlText(about, IDOK), L"确定");
            mfc_testing::ClickButton(about, IDOK);
        });
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].first, SC_CLOSE);
    EXPECT_EQ(items[1], (std::pair<UINT_PTR, std::wstring>{0, L""}));
    EXPECT_EQ(items[2], (std::pair<UINT_PTR, std::wstring>{IDM_ABOUTBOX, L"关于 Zolvane(&A)..."}));
    EXPECT_EQ(nestedTitles, (std::vector<std::wstring>{L"关于 Zolvane"}));
}

TEST_F(ZolvaneDlgTest, SystemCommandsFrom0x10To0x1FOpenTheAboutBoxOthersTheBaseHandling) {
    int aboutBoxes = 0;
    ObservedDlg dlg;
    const INT_PTR result = RunDialog(
        dlg,
        [&](CDialog& d) {
            for (WPARAM id : {0x10u, 0x15u, 0x1Fu}) {
                d.SendMessage(WM_SYSCOMMAND, id, 0);
            }
            EXPECT_EQ(aboutBoxes, 3);
            // Outside the range: nothing for these, and Close for SC_CLOSE.
            for (WPARAM id : {WPARAM{0x0F}, WPARAM{0x20}, WPARAM{SC_MOVE}}) {
                d.SendMessage(WM_SYSCOMMAND, id, 0);
            }
            EXPECT_EQ(aboutBoxes, 3);
            EXPECT_EQ(CountEvents("cleanup"), 0);
            d.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        },
        [&](CDialog& about) {
            ++aboutBoxes;
            mfc_testing::PressKey(about, Key::Escape);
        });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(CountEvents("cleanup"), 1);
}

// Every way out ends with IDCANCEL and releases the storage client exactly once; Esc does so
// without OnClose, the close requests through it.
TEST_F(ZolvaneDlgTest, EveryWayOutReleasesTheStorageClientOnce) {
    const std::string close = "WM_SYSCOMMAND " + std::to_string(SC_CLOSE);
    struct Case {
        const char* name;
        std::function<void(CDialog&)> action;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"close box",
         [](CDialog& d) { mfc_testing::ClickCloseBox(d); },
         {"zone", "init 1024", close, "WM_CLOSE", "cleanup", "WM_COMMAND 2"}},
        {"Alt+F4",
         [](CDialog& d) { mfc_testing::PressKey(d, Key::AltF4); },
         {"zone", "init 1024", close, "WM_CLOSE", "cleanup", "WM_COMMAND 2"}},
        {"Esc",
         [](CDialog& d) { mfc_testing::PressKey(d, Key::Escape); },
         {"zone", "init 1024", "WM_COMMAND 2", "cleanup"}},
    };
    for (const Case& c : cases) {
        DialogEvents().clear();
        ObservedDlg dlg;
        EXPECT_EQ(RunDialog(dlg, c.action), IDCANCEL) << c.name;
        EXPECT_EQ(DialogEvents(), c.events) << c.name;
    }
}

// A file manager's drop anywhere on the dialog fills 本地文件名 with the first file's local path
// and leaves what the user typed elsewhere.
TEST_F(ZolvaneDlgTest, AFileDroppedOnTheDialogGoesIntoTheLocalFileName) {
    ObservedDlg dlg;
    RunDialog(dlg, [&](CDialog& d) {
        mfc_testing::SetControlText(d, IDC_EDIT_UPLOAD_KEY, L"a/typed.jpg");
        EXPECT_TRUE(mfc_testing::DropFiles(
            d, IDC_EDIT_UPLOAD_KEY,
            "file:///home/u/%E5%9B%BE%E7%89%87/a%20b.jpg\r\nfile:///home/u/second.jpg\r\n"));
        EXPECT_EQ(mfc_testing::ControlText(d, IDC_EDIT_LOCAL_FILE), L"/home/u/图片/a b.jpg");
        EXPECT_EQ(mfc_testing::ControlText(d, IDC_EDIT_UPLOAD_KEY), L"a/typed.jpg");
        EXPECT_TRUE(mfc_testing::DropFiles(d, 0, "file:///tmp/c.png\r\n"));
        EXPECT_EQ(mfc_testing::ControlText(d, IDC_EDIT_LOCAL_FILE), L"/tmp/c.png");
        mfc_testing::PressKey(d, Key::Escape);
    });
}

TEST(CenteredIconOffsetTest, TruncatesTowardZero) {
    const std::pair<int, int> cases[] = {{36, 2}, {33, 1},  {32, 0},  {31, 0},
                                         {30, 0}, {29, -1}, {100, 34}};
    for (const auto& [client, offset] : cases) {
        EXPECT_EQ(CenteredIconOffset(client, 32), offset) << client;
    }
}

TEST_F(ZolvaneDlgTest, MinimisedPaintingCentresTheIcon) {
    ASSERT_EQ(GetSystemMetrics(SM_CXICON), 32);
    ASSERT_EQ(GetSystemMetrics(SM_CYICON), 32);
    ObservedDlg dlg;
    RunDialog(dlg, [&](CDialog& d) {
        mfc_testing::TakeDrawnIcons();
        d.SendMessage(WM_PAINT);
        EXPECT_TRUE(mfc_testing::TakeDrawnIcons().empty());  // not minimised: base painting

        mfc_testing::SetIconic(d, true);
        const std::pair<int, int> cases[] = {{36, 2}, {33, 1}, {30, 0}};
        for (const auto& [width, x] : cases) {
            mfc_testing::SetClientSize(d, width, 40);
            ASSERT_EQ(mfc_testing::ClientRect(d).Width(), width);
            d.SendMessage(WM_PAINT);
            const auto drawn = mfc_testing::TakeDrawnIcons();
            ASSERT_EQ(drawn.size(), 1u);
            EXPECT_EQ(drawn[0].icon, dlg.m_hIcon);
            EXPECT_EQ(drawn[0].x, x) << width;
            EXPECT_EQ(drawn[0].y, 4);
        }
        EXPECT_EQ(d.SendMessage(WM_QUERYDRAGICON), reinterpret_cast<LRESULT>(dlg.m_hIcon));
        mfc_testing::SetIconic(d, false);
        mfc_testing::PressKey(d, Key::Escape);
    });
}

// Icon 128 as the resource table holds it: one .ico with thirteen images.
TEST(ZolvaneIconTest, HoldsThirteenImagesAndLoadsAsTheWindowIcon) {
    const AFX_ICONRES* icon = AfxFindIconResource(IDR_MAINFRAME);
    ASSERT_NE(icon, nullptr);
    const auto& bytes = icon->data;
    ASSERT_GE(bytes.size(), 6u);
    const auto word = [&](size_t at) { return bytes[at] | (bytes[at + 1] << 8); };
    EXPECT_EQ(word(0), 0);
    EXPECT_EQ(word(2), 1);
    ASSERT_EQ(word(4), 13);
    std::vector<std::pair<int, int>> images;  // (size, bits per pixel)
    for (size_t i = 0; i < 13; ++i) {
        const size_t entry = 6 + 16 * i;
        const int size = bytes[entry] == 0 ? 256 : bytes[entry];
        images.emplace_back(size, word(entry + 6));
    }
    EXPECT_EQ(images, (std::vector<std::pair<int, int>>{{48, 4},
                                                        {32, 4},
                                                        {24, 4},
                                                        {16, 4},
                                                        {48, 8},
                                                        {32, 8},
                                                        {24, 8},
                                                        {16, 8},
                                                        {256, 32},
                                                        {48, 32},
                                                        {32, 32},
                                                        {24, 32},
                                                        {16, 32}}));
    const auto sizes = mfc_testing::IconSizes(AfxGetApp()->LoadIcon(IDR_MAINFRAME));
    for (int size : {16, 24, 32, 48, 256}) {
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::make_pair(size, size)), sizes.end())
            << size;
    }
}

class InitInstanceTest : public ZolvaneDlgTest {};

TEST_F(InitInstanceTest, RunsTheDialogAndReturnsFalse) {
    mfc_testing::SetModalHook([](CDialog& d) { mfc_testing::PressKey(d, Key::Escape); });
    EXPECT_FALSE(theApp.InitInstance());
    mfc_testing::SetModalHook(nullptr);
    EXPECT_EQ(theApp.ExitInstance(), 0);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
    EXPECT_EQ(theApp.m_strRegistryKey, L"应用程序向导生成的本地应用程序");
    EXPECT_EQ(CountEvents("cleanup"), 1);
}

// A run that showed nothing is a failure for whoever started it, with the reason in the trace.
TEST_F(InitInstanceTest, ADialogThatCannotBeCreatedLeavesTwoWarningsAndFails) {
    // The program's resources without the main dialog's template.
    const AFX_RESOURCES* program = AfxGetResources();
    std::vector<AFX_DLGTEMPLATE> dialogs;
    for (const AFX_DLGTEMPLATE& dialog : program->dialogs) {
        if (dialog.id != IDD_ZOLVANE_DIALOG) {
            dialogs.push_back(dialog);
        }
    }
    const AFX_RESOURCES withoutMainDialog = {dialogs, program->strings, program->icons};
    AfxSetResources(&withoutMainDialog);
    std::vector<std::wstring> traces;
    mfc_testing::SetTraceSink([&](const CString& text) { traces.emplace_back(text); });

    const BOOL result = theApp.InitInstance();

    mfc_testing::SetTraceSink(nullptr);
    AfxSetResources(program);
    EXPECT_FALSE(result);
    ASSERT_GE(traces.size(), 2u);
    EXPECT_EQ(traces[traces.size() - 2], L"警告: 对话框创建失败，应用程序将意外终止。\n");
    EXPECT_EQ(traces[traces.size() - 1],
              L"警告: 如果您在对话框上使用 MFC 控件，则无法 #define "
              L"_AFX_NO_MFC_CONTROLS_IN_DIALOGS。\n");
    // The storage client was never set up, so it is not released either.
    EXPECT_TRUE(DialogEvents().empty());
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
    EXPECT_NE(theApp.ExitInstance(), 0);

    // The next run that shows its dialog succeeds again.
    mfc_testing::SetModalHook([](CDialog& d) { mfc_testing::PressKey(d, Key::Escape); });
    EXPECT_FALSE(theApp.InitInstance());
    mfc_testing::SetModalHook(nullptr);
    EXPECT_EQ(theApp.ExitInstance(), 0);
}

TEST(ZolvaneProgramTest, VersionPrintsTheNameAndVersion) {
    const ProcessResult result = RunProcess(ProgramPath("zolvane"), {"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Zolvane " ZOLVANE_VERSION "\n");
}

}  // namespace
