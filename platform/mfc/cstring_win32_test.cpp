// Narrow text given to CString is read in the system's ANSI code page on Windows (936 under
// Wine in a Chinese locale), not in the C library's locale.
#include <gtest/gtest.h>

#include <string>

#include "platform/mfc/cstring.h"

namespace {

TEST(CStringWindowsTest, NarrowTextIsReadInTheSystemsAnsiCodePage) {
    const wchar_t* const wide = L"a/上传 R&D.jpg";
    BOOL lossy = FALSE;
    const int needed = ::WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, &lossy);
    ASSERT_GT(needed, 0);
    if (lossy) {
        GTEST_SKIP() << "the ANSI code page " << ::GetACP() << " has no Chinese characters";
    }
    std::string narrow(static_cast<size_t>(needed), '\0');
    ASSERT_EQ(::WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow.data(), needed, nullptr, nullptr),
              needed);
    // A UTF-8 reading of code page 936's bytes would give replacement characters.
    EXPECT_EQ(CString(narrow.c_str()), wide) << "code page " << ::GetACP();
    CString assigned = L"old";
    assigned = narrow.c_str();
    EXPECT_EQ(assigned, wide);
}

}  // namespace
