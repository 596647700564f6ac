// How a response body becomes wide text: the character set named in the header block decides
// between UTF-8 and the ANSI code page. Pure functions, so the rule is testable without a peer.
#pragma once

#include <string>

// The first "charset=" (case ignored) anywhere in the header block that is followed by one or
// more ASCII letters, digits, '-' or '_'; returns that run. Empty when there is none, which is
// also the case for a quoted value (charset="utf-8").
std::string FindCharset(const std::string& headerBlock);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF, no truncated sequence).
bool IsValidUtf8(const std::string& bytes);

// Whether DecodeResponseBody reads the body as UTF-8: the charset begins with "utf-8" (case
// ignored) and the body is valid UTF-8.
bool DecodesAsUtf8(const std::string& body, const std::string& charset);

// UTF-8 when DecodesAsUtf8, otherwise the ANSI code page, whose undecodable bytes are replaced. The
// text ends before the first NUL.
std::wstring DecodeResponseBody(const std::string& body, const std::string& charset);
