// The dialog's failure box under Wine, code page 936, against the Linux sandbox that
// tests/windows/dialog_failure_box.sh starts and points the settings at: an upload of a file in
// a folder that does not exist fails after the token, and the box, read back through the window
// layer's test seam as the wide text it shows, holds the system's own Chinese words for it, and
// the Chinese folder name, as they are.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/resource.h"
#include "app/zolvanedlg.h"
#include "platform/mfc/testing.h"

namespace {

// The system's words for an error, without the line end they come with.
std::wstring SystemText(DWORD error) {
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring out = text != nullptr ? text : L"";
    ::LocalFree(text);
    out.erase(out.find_last_not_of(L"\r\n .") + 1);
    return out;
}

TEST(ZolvaneDlgWindowsTest, TheFailureBoxShowsTheSystemsChineseTextIntact) {
    wchar_t work[MAX_PATH] = {};
    ASSERT_GT(::GetEnvironmentVariableW(L"ZOLVANE_TEST_WORK", work, MAX_PATH), 0u)
        << "run by tests/windows/dialog_failure_box.sh";
    const std::wstring folder = L"\u6ca1\u6709\u7684\u6587\u4ef6\u5939";  // 没有的文件夹
    const std::wstring missing = std::wstring(work) + L"\\" + folder + L"\\x.jpg";
    const std::wstring reason = SystemText(ERROR_PATH_NOT_FOUND);
    ASSERT_FALSE(reason.empty());

    std::vector<std::wstring> boxes;
    mfc_testing::SetMessageBoxHook([&](const CString& text, UINT) {
        boxes.emplace_back(static_cast<LPCWSTR>(text));
        return IDOK;
    });
    CZolvaneDlg dialog;
    mfc_testing::SetModalHook([&](CDialog& shown) {
        // The progress window ends by itself when the upload does.
        if (&shown != &dialog) return;
        mfc_testing::SetControlText(shown, IDC_EDIT_LOCAL_FILE, missing.c_str());
        mfc_testing::ClickButton(shown, IDOK);
        mfc_testing::PressKey(shown, mfc_testing::Key::Escape);
    });
    dialog.DoModal();
    mfc_testing::SetModalHook(nullptr);
    mfc_testing::SetMessageBoxHook(nullptr);

    ASSERT_EQ(boxes.size(), 1u);
    const std::wstring& box = boxes[0];
    SCOPED_TRACE(testing::PrintToString(box));
    EXPECT_EQ(box.rfind(L"\u6587\u4ef6\u4e0a\u4f20\u5931\u8d25", 0), 0u);  // 文件上传失败
    EXPECT_NE(box.find(folder), std::wstring::npos);
    EXPECT_NE(box.find(reason), std::wstring::npos) << testing::PrintToString(reason);
}

}  // namespace
