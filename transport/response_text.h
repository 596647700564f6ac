// How a response body becomes wide text: by the character set named in the header block, or the
// ANSI code page when none is. Pure functions, so the rule is testable without a peer.
#pragma once

#include <string>

// The first "charset=" (case ignored) anywhere in the header block that is followed by one or
// more ASCII letters, digits, '-' or '_'; returns that run. Empty when there is none, which is
// also the case for a quoted value (charset="utf-8").
std::string FindCharset(const std::string& headerBlock);

// The body in the character set it declares, when iconv knows that set and the body is valid in
// it (GBK, GB2312, GB18030, Big5, UTF-8 whether written utf-8 or utf8, ...). Otherwise, as when
// nothing is declared, the ANSI code page, whose undecodable bytes are replaced. The text ends
// before the first NUL character.
std::wstring DecodeResponseBody(const std::string& body, const std::string& charset);
