// Text from a peer on its way to a terminal: a control character in it would be obeyed by the
// terminal (ESC starts sequences that move the cursor, retitle the window, rewrite what is shown),
// so a hostile server could drive the user's terminal through an error report.
#pragma once

#include <string>
#include <string_view>

// The text with every C0 control character but TAB, LF and CR, and DEL, written as \xNN (ESC as
// \x1b); all else, other bytes of any character set included, as it is.
std::string EscapeControls(std::string_view text);
