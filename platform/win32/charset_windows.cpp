#include <cctype>
#include <string>

#include "platform/win32/charset.h"
#include "platform/win32/convert.h"

namespace {

constexpr UINT kAscii = 20127;

struct CharsetNumber {
    const char* name;  // lower case, without '-', '_', '.' and ':'
    UINT code_page;
};

// The names a server is likely to declare, with the code pages Windows decodes them by. Windows
// has no iconv to ask, so a name outside this table is unknown. GB2312 and EUC-KR are read by
// their Microsoft supersets, as browsers on Windows do.
constexpr CharsetNumber kCharsets[] = {
    {"utf8", CP_UTF8},     {"gbk", 936},          {"gb2312", 936},       {"cp936", 936},
    {"xgbk", 936},         {"gb18030", 54936},    {"big5", 950},         {"cp950", 950},
    {"shiftjis", 932},     {"sjis", 932},         {"cp932", 932},        {"windows31j", 932},
    {"eucjp", 20932},      {"euckr", 949},        {"uhc", 949},          {"cp949", 949},
    {"ascii", kAscii},     {"usascii", kAscii},   {"iso88591", 28591},   {"latin1", 28591},
    {"iso88592", 28592},   {"iso88595", 28595},   {"iso88597", 28597},   {"iso885915", 28605},
    {"koi8r", 20866},      {"koi8u", 21866},      {"windows1250", 1250}, {"windows1251", 1251},
    {"windows1252", 1252}, {"windows1253", 1253}, {"windows1254", 1254}, {"windows1255", 1255},
    {"windows1256", 1256}, {"windows1257", 1257}, {"windows1258", 1258}, {"cp1250", 1250},
    {"cp1251", 1251},      {"cp1252", 1252},      {"windows874", 874},   {"cp874", 874},
};

bool IsAscii(std::string_view bytes) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Longer than any registered character set name.
constexpr std::size_t kMaxNameLength = 64;

// The name folded for the table, or "" when it holds anything but letters, digits and "-_.:".
std::string Folded(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return {};
    std::string folded;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 && byte < 0x80) {
            folded += static_cast<char>(std::tolower(byte));
        } else if (c != '-' && c != '_' && c != '.' && c != ':') {
            return {};
        }
    }
    return folded;
}

}  // namespace

bool CharsetToWide(std::string_view charset, std::string_view bytes, std::wstring* out) {
    out->clear();
    const std::string folded = Folded(charset);
    for (const CharsetNumber& entry : kCharsets) {
        if (folded != entry.name) continue;
        // Windows' ASCII code page takes every byte, mapping the high ones to look-alikes.
        if (entry.code_page == kAscii && !IsAscii(bytes)) return false;
        return BytesToWide(entry.code_page, MB_ERR_INVALID_CHARS, bytes, out);
    }
    return false;
}
