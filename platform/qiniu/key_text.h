// Object keys as callers hand them over (narrow text in the ANSI code page) and as the service
// takes them (UTF-8). A key names an object exactly: it is converted without loss or not at all.
#pragma once

#include <string>
#include <string_view>

namespace qiniu {

// The UTF-8 form of a key given in the ANSI code page. False, with *err naming the key (made
// printable) and why, when the key is not valid text in that code page: a replaced byte would
// store the object under another key than the one asked for.
bool KeyToUtf8(std::string_view key, std::string* utf8, std::string* err);

// The key (or a local file name) for a message, still in the ANSI code page: each character the
// code page defines as it is, each byte it does not define and each control character as \xNN
// (a control character takes its code).
std::string PrintableKey(std::string_view key);

}  // namespace qiniu
