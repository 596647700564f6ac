// Text from a peer on its way to a terminal: a control character in it would be obeyed by the
// terminal (ESC and CSI start sequences that move the cursor, retitle the window, rewrite what is
// shown; a lone CR returns to the start of the line), so a hostile server could drive the user's
// terminal, or draw over the lines before its text, through an error report.
#pragma once

#include <string>
#include <string_view>

// The text with these written as \xNN, byte by byte: every C0 control but TAB and LF, DEL, a CR
// that does not start a CR LF line ending, and the C1 controls (U+0080 to U+009F) where the
// locale's character set makes them characters (c2 80 to c2 9f in UTF-8). All else, other bytes
// of any character set and bytes that are no text included, passes as it is.
std::string EscapeControls(std::string_view text);
