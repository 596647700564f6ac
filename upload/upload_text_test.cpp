#include "upload/upload_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/convert.h"
#include "platform/win32/scoped_locale.h"

namespace {

// What the dialog's fields become in each locale: the same text, or a refusal that names it with
// what the locale lacks escaped, never a '?' in its place.
TEST(KeyTextTest, ConvertsWithoutLossOrRefuses) {
    const struct {
        const char* locale;
        std::wstring typed;
        std::string text;
        bool refused;
        const char* shown;  // in the refusal, which is UTF-8 as every message is
    } cases[] = {
        {"C.UTF-8", L"a/照片😀.jpg", "a/\xE7\x85\xA7\xE7\x89\x87\xF0\x9F\x98\x80.jpg", false, ""},
        {"zh_CN.GBK", L"a/照片.jpg", "a/\xD5\xD5\xC6\xAC.jpg", false, ""},
        {"zh_CN.GBK", L"a/照片😀.jpg", "a/\xD5\xD5\xC6\xAC\\U0001f600.jpg", true,
         "a/照片\\U0001f600.jpg"},
        {"zh_CN.GBK", L"한/x", "\\ud55c/x", true, "\\ud55c/x"},
        {"zh_CN.GBK", L"what?", "what?", false, ""},
        {"C", L"café", "caf\xC3\xA9", false, ""},
        {"zh_CN.GBK", L"", "", false, ""},
    };
    for (const auto& c : cases) {
        ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.ok()) << c.locale;
        SCOPED_TRACE(c.locale + (" " + c.text));
        const UploadText key = KeyText(c.typed);
        ASSERT_TRUE(key.text.has_value());
        EXPECT_EQ(*key.text, c.text);
        EXPECT_EQ(!key.refusal.empty(), c.refused) << key.refusal;
        if (c.refused) {
            EXPECT_NE(key.refusal.find("the key \"" + std::string(c.shown) + "\""),
                      std::string::npos)
                << key.refusal;
        }
        const UploadText file = LocalFileText(c.typed);
        EXPECT_EQ(file.text, key.text);
        EXPECT_EQ(file.refusal.empty(), key.refusal.empty());
    }
}

// A local file name pasted from Explorer's "Copy as path" comes in double quotes, which are not
// part of it; a key keeps whatever it holds, quotes too.
TEST(KeyTextTest, QuotesAroundALocalFileNameAreDropped) {
    ScopedLocale locale("zh_CN.GBK");
    ASSERT_TRUE(locale.ok());
    const struct {
        std::wstring typed;
        std::string file;
    } cases[] = {
        {L"\"C:\\图片\\a.jpg\"", "C:\\\xCD\xBC\xC6\xAC\\a.jpg"},
        {L"\"/tmp/a b.jpg\"", "/tmp/a b.jpg"},
        {L"\"\"", ""},
        {L"\"/tmp/a.jpg", "\"/tmp/a.jpg"},
        {L"/tmp/a.jpg\"", "/tmp/a.jpg\""},
        {L"\"/tmp/a\"b.jpg\"", "/tmp/a\"b.jpg"},
        {L"\"", "\""},
        {L" \"/tmp/a.jpg\"", " \"/tmp/a.jpg\""},
    };
    for (const auto& c : cases) {
        const UploadText file = LocalFileText(c.typed);
        ASSERT_TRUE(file.text.has_value());
        EXPECT_EQ(*file.text, c.file);
        EXPECT_EQ(KeyText(c.typed).text.value_or(""), WideToAnsi(c.typed.c_str()));
    }
    // What the locale cannot hold is still refused, named without the quotes.
    const UploadText refused = LocalFileText(L"\"/tmp/😀.jpg\"");
    EXPECT_NE(refused.refusal.find("the local file \"/tmp/\\U0001f600.jpg\" cannot"),
              std::string::npos)
        << refused.refusal;
}

TEST(KeyTextTest, AbsentTextIsNull) {
    EXPECT_EQ(TextOrNull(UploadText{}), nullptr);
    const UploadText text{std::string("k"), {}};
    EXPECT_STREQ(TextOrNull(text), "k");
}

}  // namespace
