// Text in a character set named by a peer (a response's declared charset) rather than by a code
// page number.
#pragma once

#include <string>
#include <string_view>

// Decodes `bytes` from the character set named `charset`, any name iconv knows ("GBK", "gb2312",
// "GB18030", "Big5", "utf-8", "ISO-8859-1", ...; case ignored). False, with *out emptied, when the
// name is unknown or holds anything but letters, digits, '-', '_', '.' and ':' (iconv reads a
// suffix such as "//IGNORE" as an instruction), or when the bytes are not valid in that set.
bool CharsetToWide(std::string_view charset, std::string_view bytes, std::wstring* out);
