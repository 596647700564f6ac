#include "platform/win32/code_page_internal.h"
#include "platform/win32/win32.h"

namespace {

struct CodePageName {
    UINT code_page;
    const char* charset;
};

// Windows' numbers for the character sets a file name, a server reply or an upload token is
// likely to be in. 932 and 936 are Microsoft's own variants of Shift_JIS and GB2312, which glibc
// carries as CP932 and GBK (the euro sign at 0x80 included).
constexpr CodePageName kCodePages[] = {
    {437, "CP437"},        {850, "CP850"},        {852, "CP852"},         {866, "CP866"},
    {874, "CP874"},        {932, "CP932"},        {936, "GBK"},           {949, "UHC"},
    {950, "BIG5"},         {1250, "CP1250"},      {1251, "CP1251"},       {1252, "CP1252"},
    {1253, "CP1253"},      {1254, "CP1254"},      {1255, "CP1255"},       {1256, "CP1256"},
    {1257, "CP1257"},      {1258, "CP1258"},      {20127, "ASCII"},       {20866, "KOI8-R"},
    {21866, "KOI8-U"},     {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"}, {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
    {51932, "EUC-JP"},     {51936, "EUC-CN"},     {51949, "EUC-KR"},      {54936, "GB18030"},
    {CP_UTF8, "UTF-8"},
};

}  // namespace

namespace win32_internal {

const char* NumberedCharset(UINT CodePage) {
    for (const CodePageName& entry : kCodePages) {
        if (entry.code_page == CodePage) return entry.charset;
    }
    return "";
}

}  // namespace win32_internal

const char* CodePageCharset(UINT CodePage) {
    // Asked afresh on every call: the program or a test may switch locales at any time.
    if (CodePage == CP_ACP || CodePage == CP_THREAD_ACP) {
        return win32_internal::AnsiCharset(CodePage);
    }
    return win32_internal::NumberedCharset(CodePage);
}
