#include "platform/mfc/cstring.h"

#include <gtest/gtest.h>

#include "platform/mfc/resources.h"
#include "platform/win32/scoped_locale.h"

namespace {

TEST(CStringTest, NarrowTextIsReadInTheAnsiCodePage) {
    struct Case {
        const char* locale;
        const char* narrow;
        const wchar_t* wide;
    };
    const Case cases[] = {
        {"zh_CN.UTF-8", "a/\xE4\xB8\x8A\xE4\xBC\xA0.jpg", L"a/上传.jpg"},
        {"zh_CN.GBK", "a/\xC9\xCF\xB4\xAB.jpg", L"a/上传.jpg"},
        {"C", "plain", L"plain"},
    };
    for (const Case& c : cases) {
        ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.ok()) << c.locale;
        CString constructed(c.narrow);
        CString assigned = L"old";
        assigned = c.narrow;
        EXPECT_EQ(constructed, c.wide) << c.locale;
        EXPECT_EQ(assigned, c.wide) << c.locale;
    }
}

TEST(CStringTest, NullTextGivesAnEmptyString) {
    CString fromNarrow(static_cast<const char*>(nullptr));
    CString fromWide(static_cast<const wchar_t*>(nullptr));
    CString assigned = L"x";
    assigned = static_cast<const char*>(nullptr);
    EXPECT_TRUE(fromNarrow.IsEmpty());
    EXPECT_TRUE(fromWide.IsEmpty());
    EXPECT_TRUE(assigned.IsEmpty());
}

// Formats written for Windows' wide printf must read their arguments the same way under glibc.
TEST(CStringTest, WideFormatsAreTranslatedToGlibcConversions) {
    struct Case {
        const wchar_t* windows;
        const wchar_t* glibc;
    };
    const Case cases[] = {
        {L"%s", L"%ls"},
        {L"%c", L"%lc"},
        {L"%ls", L"%ls"},
        {L"%ws", L"%ls"},
        {L"%hs", L"%s"},
        {L"%hc", L"%c"},
        {L"%S", L"%s"},
        {L"%C", L"%c"},
        {L"%-10.3s", L"%-10.3ls"},
        {L"%%s", L"%%s"},
        {L"%d%%", L"%d%%"},
        {L"%I64d", L"%lld"},
        {L"%I64u", L"%llu"},
        {L"%I32d", L"%d"},
        {L"%Iu", L"%zu"},
        {L"%5.2f|%x", L"%5.2f|%x"},
        {L"100%", L"100%"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AfxTranslateWideFormat(c.windows), c.glibc) << c.windows;
    }
}

TEST(CStringTest, FormatReadsWideAndNarrowArgumentsAsWindowsDoes) {
    CString text;
    text.Format(L"%s=%d, %hs, %c%%", L"键", -7, "narrow", L'值');
    EXPECT_EQ(text, L"键=-7, narrow, 值%");
    text.Format(L"%I64d", static_cast<long long>(1) << 40);
    EXPECT_EQ(text, L"1099511627776");
}

TEST(CStringTest, FormatGrowsBeyondAnyFixedBuffer) {
    const std::wstring longText(5000, L'长');
    CString text;
    text.Format(L"[%s]", longText.c_str());
    EXPECT_EQ(text.GetLength(), 5002);
}

TEST(CStringTest, GetBufferAndReleaseBuffer) {
    CString text = L"abc";
    EXPECT_STREQ(text.GetBuffer(0), L"abc");
    text.ReleaseBuffer(-1);
    EXPECT_EQ(text, L"abc");

    // Written past the old length, then measured up to the terminator.
    wcscpy(text.GetBuffer(10), L"abcdefghij");
    text.ReleaseBuffer(-1);
    EXPECT_EQ(text, L"abcdefghij");

    // A NUL written in the middle cuts the string there.
    text.GetBuffer(0)[4] = L'\0';
    text.ReleaseBuffer(-1);
    EXPECT_EQ(text, L"abcd");

    text.GetBuffer(0);
    text.ReleaseBuffer(2);
    EXPECT_EQ(text, L"ab");
}

TEST(CStringTest, LoadStringReadsTheStringTable) {
    const AFX_STRINGRES strings[] = {{101, L"关于 Zolvane(&A)..."}, {102, L""}};
    const AFX_RESOURCES resources = {{}, strings, {}};
    const AFX_RESOURCES* previous = AfxSetResources(&resources);

    CString text = L"old";
    EXPECT_TRUE(text.LoadString(101));
    EXPECT_EQ(text, L"关于 Zolvane(&A)...");
    // An absent or empty string fails and leaves the string empty.
    EXPECT_FALSE(text.LoadString(999));
    EXPECT_TRUE(text.IsEmpty());
    text = L"old";
    EXPECT_FALSE(text.LoadString(102));
    EXPECT_TRUE(text.IsEmpty());

    AfxSetResources(previous);
}

}  // namespace
