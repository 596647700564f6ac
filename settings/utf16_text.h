// Text saved as UTF-16 with a byte-order mark, as Windows Notepad's "Unicode" saves it, taken as
// the UTF-8 text it holds.
#pragma once

#include <string>
#include <string_view>

// Whether the bytes start with a UTF-16 byte-order mark, of either order.
bool StartsWithUtf16Mark(std::string_view bytes);

// The UTF-8 form of UTF-16 bytes that start with a byte-order mark, which gives their order and
// is dropped. False, with *utf8 emptied, when they are no such text: no mark, an odd number of
// bytes, a surrogate without its pair.
bool Utf16ToUtf8(std::string_view bytes, std::string* utf8);
