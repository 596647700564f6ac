// Dialogs made from templates, under a virtual display: layout in dialog units, hidden controls,
// focus and tab order, the keys the dialog manager answers, the close request, the system menu
// and the modal result.
#include "platform/mfc/dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/mfc/msgbox.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/test_app.h"
#include "platform/mfc/testing.h"
#include "platform/mfc/trace.h"

namespace {

using mfc_testing::Key;

constexpr UINT kTestDialog = 500;
constexpr UINT kBrokenDialog = 501;
constexpr UINT kEndsEarlyDialog = 502;
constexpr int kHiddenEdit = 20;
constexpr int kEdit = 21;
constexpr int kMultiLine = 22;
constexpr int kButton = 10;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// Positions and sizes are multiples of 4 (x) and 8 (y) dialog units, so that their pixel values
// are exact multiples of the base units.
const AFX_DLGITEM kItems[] = {
    {L"EDIT", kHiddenEdit, L"", WS_CHILD | WS_BORDER | WS_TABSTOP, 0, 60, 8, 100, 16, 0},
    {L"STATIC", IDC_STATIC, L"标签：", kChild | SS_LEFT, 0, 8, 8, 40, 8, 0},
    {L"BUTTON", kButton, L"甲", kChild | BS_PUSHBUTTON | WS_TABSTOP, 0, 12, 72, 48, 16, 0},
    {L"EDIT", kEdit, L"", kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 60, 32, 100, 16, 0},
    {L"BUTTON", IDOK, L"确定", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 100, 72, 48, 16, 0},
    {L"EDIT", kMultiLine, L"", kChild | WS_BORDER | WS_TABSTOP | ES_MULTILINE, 0, 8, 48, 40, 16, 0},
};

const AFX_DLGITEM kBrokenItems[] = {
    {L"SysListView32", 30, L"", kChild, 0, 0, 0, 40, 40, 0},
};

constexpr DWORD kDialogStyle = DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;

const AFX_DLGTEMPLATE kDialogs[] = {
    {kTestDialog, kDialogStyle, 0, 0, 0, 200, 96, L"测试对话框", L"MS Shell Dlg", 9, 0, 0, 1,
     kItems},
    {kBrokenDialog, kDialogStyle, 0, 0, 0, 100, 48, L"broken", L"MS Shell Dlg", 9, 0, 0, 1,
     kBrokenItems},
    {kEndsEarlyDialog, kDialogStyle, 0, 0, 0, 100, 48, L"early", L"MS Shell Dlg", 9, 0, 0, 1,
     kItems},
};

const AFX_RESOURCES kResources = {kDialogs, {}, {}};

class TestDialog : public CDialog {
public:
    explicit TestDialog(UINT id = kTestDialog) : CDialog(id) {}

    CString m_text = L"可见";
    CString m_hidden = L"hidden value";
    bool m_endInInit = false;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        CDialog::DoDataExchange(pDX);
        DDX_Text(pDX, kHiddenEdit, m_hidden);
        DDX_Text(pDX, kEdit, m_text);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        if (m_endInInit) {
            EndDialog(77);
        }
        return TRUE;
    }
    afx_msg void OnButton() { TestLog().push_back("button 10"); }
    afx_msg void OnOkButton() { TestLog().push_back("ok"); }
    afx_msg void OnClose() {
        TestLog().push_back("close");
        CDialog::OnClose();
    }
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam) {
        TestLog().push_back("syscommand " + std::to_string(nID));
        CDialog::OnSysCommand(nID, lParam);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestDialog, CDialog)
ON_BN_CLICKED(kButton, &TestDialog::OnButton)
ON_BN_CLICKED(IDOK, &TestDialog::OnOkButton)
ON_WM_CLOSE()
ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = AfxSetResources(&kResources);
        assertions_ = mfc_testing::AssertionFailureCount();
        TestLog().clear();
        mfc_testing::SetMessageBoxHook([](const CString& text, UINT) {
            ADD_FAILURE() << "unexpected message box";
            (void)text;
            return IDOK;
        });
    }
    void TearDown() override {
        mfc_testing::SetModalHook(nullptr);
        mfc_testing::SetMessageBoxHook(nullptr);
        mfc_testing::SetPopupMenuHook(nullptr);
        AfxSetResources(previous_);
        // Neither the layer's nor the toolkit's assertions may fail.
        EXPECT_EQ(mfc_testing::AssertionFailureCount(), assertions_);
    }

    static INT_PTR Run(CDialog& dialog, const std::function<void(CDialog&)>& scenario) {
        return RunWithScenario(dialog, scenario);
    }

    const AFX_RESOURCES* previous_ = nullptr;
    int assertions_ = 0;
};

TEST_F(DialogTest, ControlsArePlacedInDialogUnitsOfTheDialogFont) {
    TestDialog dialog;
    Run(dialog, [](CDialog& d) {
        const CRect client = mfc_testing::ClientRect(d);
        const CRect edit = mfc_testing::ControlRect(d, kEdit);
        const CRect button = mfc_testing::ControlRect(d, kButton);
        const CRect ok = mfc_testing::ControlRect(d, IDOK);
        ASSERT_GT(button.left, 0);
        ASSERT_GT(edit.top, 0);
        // x: 12 -> 3 base units, 60 -> 15, 100 -> 25, 200 -> 50.
        EXPECT_EQ(edit.left, 5 * button.left);
        EXPECT_EQ(ok.left * 3, button.left * 25);
        EXPECT_EQ(client.Width(), 2 * edit.Width());
        // y: 32 -> 4 base units, 72 -> 9, 96 -> 12, 16 -> 2.
        EXPECT_EQ(button.top * 4, edit.top * 9);
        EXPECT_EQ(client.Height() * 4, edit.top * 12);
        EXPECT_EQ(edit.Height() * 2, edit.top);
        EXPECT_EQ(mfc_testing::WindowText(d), L"测试对话框");
        d.EndDialog(IDCANCEL);
    });
}

TEST_F(DialogTest, HiddenControlsStayHiddenAndAreStillExchanged) {
    TestDialog dialog;
    Run(dialog, [&](CDialog& d) {
        EXPECT_FALSE(mfc_testing::ControlVisible(d, kHiddenEdit));
        EXPECT_TRUE(mfc_testing::ControlVisible(d, kEdit));
        EXPECT_EQ(mfc_testing::ControlText(d, kHiddenEdit), L"hidden value");
        EXPECT_EQ(mfc_testing::ControlText(d, kEdit), L"可见");

        mfc_testing::SetControlText(d, kEdit, L"edited 文本");
        dialog.m_hidden = L"changed";
        d.UpdateData(TRUE);
        EXPECT_EQ(dialog.m_text, L"edited 文本");
        EXPECT_EQ(dialog.m_hidden, L"hidden value");
        d.EndDialog(IDCANCEL);
    });
}

TEST_F(DialogTest, TabOrderIsTemplateOrderAndTheFirstVisibleTabStopHasTheFocus) {
    TestDialog dialog;
    Run(dialog, [](CDialog& d) {
        EXPECT_EQ(mfc_testing::ControlIds(d),
                  (std::vector<int>{kHiddenEdit, IDC_STATIC, kButton, kEdit, IDOK, kMultiLine}));
        // The window manager activates the window, which gives it the focus, in its own time.
        EXPECT_TRUE(mfc_testing::PumpUntil(
            [&] { return mfc_testing::FocusedControlId(d) == kButton; }, 5000))
            << "the focus is on control " << mfc_testing::FocusedControlId(d);
        EXPECT_TRUE(mfc_testing::IsDefaultButton(d, IDOK));
        d.EndDialog(IDCANCEL);
    });
}

TEST_F(DialogTest, EnterPressesTheFocusedButtonOrElseTheDefaultButton) {
    TestDialog dialog;
    const INT_PTR result = Run(dialog, [](CDialog& d) {
        mfc_testing::PressKey(d, Key::Return);  // the focus is on button 10
        mfc_testing::SetFocusTo(d, kEdit);
        mfc_testing::PressKey(d, Key::Return);
        mfc_testing::PressKey(d, Key::Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(TestLog(), (std::vector<std::string>{"button 10", "ok"}));
}

TEST_F(DialogTest, EscapeCancelsWithoutACloseRequest) {
    TestDialog dialog;
    const INT_PTR result = Run(dialog, [](CDialog& d) { mfc_testing::PressKey(d, Key::Escape); });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(TestLog().empty());
}

TEST_F(DialogTest, CloseRequestsGoThroughTheSystemCommandAndCloseHandlers) {
    const std::vector<std::string> expected = {"syscommand " + std::to_string(SC_CLOSE), "close"};
    const std::function<void(CDialog&)> requests[] = {
        [](CDialog& d) { mfc_testing::ClickCloseBox(d); },
        [](CDialog& d) { mfc_testing::PressKey(d, Key::AltF4); },
    };
    for (const auto& request : requests) {
        TestLog().clear();
        TestDialog dialog;
        EXPECT_EQ(Run(dialog, request), IDCANCEL);
        EXPECT_EQ(TestLog(), expected);
    }
}

TEST_F(DialogTest, TheSystemMenuOpensOnRightClickAndAltSpaceAndRoutesItsIds) {
    std::vector<std::vector<UINT>> menusSeen;
    mfc_testing::SetPopupMenuHook([&](const CMenu& menu) -> UINT {
        std::vector<UINT> ids;
        for (const CMenu::Item& item : menu.Items()) {
            ids.push_back(static_cast<UINT>(item.id));
        }
        menusSeen.push_back(ids);
        return menusSeen.size() == 1 ? 0x10 : SC_CLOSE;
    });
    TestDialog dialog;
    const INT_PTR result = Run(dialog, [](CDialog& d) {
        CMenu* menu = d.GetSystemMenu(FALSE);
        ASSERT_NE(menu, nullptr);
        menu->AppendMenu(MF_SEPARATOR);
        menu->AppendMenu(MF_STRING, 0x10, L"关于(&A)...");
        mfc_testing::RightClickBackground(d);
        mfc_testing::PressKey(d, Key::AltSpace);
    });
    EXPECT_EQ(result, IDCANCEL);
    const std::vector<UINT> ids = {SC_CLOSE, 0, 0x10};
    EXPECT_EQ(menusSeen, (std::vector<std::vector<UINT>>{ids, ids}));
    EXPECT_EQ(TestLog(), (std::vector<std::string>{
                             "syscommand 16", "syscommand " + std::to_string(SC_CLOSE), "close"}));
}

TEST_F(DialogTest, F1ReachesTheApplicationsHelpCommand) {
    TestDialog dialog;
    Run(dialog, [](CDialog& d) {
        mfc_testing::PressKey(d, Key::F1);
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(TestLog(), (std::vector<std::string>{"app help"}));
}

TEST_F(DialogTest, ADialogThatCannotBeCreatedGivesMinusOneAndATraceLine) {
    std::vector<CString> traces;
    mfc_testing::SetTraceSink([&](const CString& text) { traces.push_back(text); });
    TestDialog missing(999);
    TestDialog broken(kBrokenDialog);
    EXPECT_EQ(missing.DoModal(), -1);
    EXPECT_EQ(broken.DoModal(), -1);
    mfc_testing::SetTraceSink(nullptr);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_NE(std::wstring(traces[0]).find(L"999"), std::wstring::npos);
    EXPECT_NE(std::wstring(traces[1]).find(L"SysListView32"), std::wstring::npos);
    EXPECT_EQ(missing.m_hWnd, nullptr);
}

TEST_F(DialogTest, EndDialogDuringInitialisationEndsWithoutShowing) {
    bool shown = false;
    mfc_testing::SetModalHook([&](CDialog&) { shown = true; });
    TestDialog dialog(kEndsEarlyDialog);
    dialog.m_endInInit = true;
    EXPECT_EQ(dialog.DoModal(), 77);
    EXPECT_FALSE(shown);
}

TEST_F(DialogTest, MessageBoxesGetMfcsDefaultIcons) {
    std::vector<UINT> types;
    mfc_testing::SetMessageBoxHook([&](const CString& text, UINT type) {
        EXPECT_EQ(text, L"文本");
        types.push_back(type);
        return IDOK;
    });
    EXPECT_EQ(AfxMessageBox(L"文本", MB_OK, 0), IDOK);
    AfxMessageBox(L"文本", MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(types, (std::vector<UINT>{MB_OK | MB_ICONEXCLAMATION, MB_OK | MB_ICONINFORMATION}));
}

}  // namespace
