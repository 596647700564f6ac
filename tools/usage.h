// zolvane-cli's usage text. Its paragraph on settings is built from the settings' table, so a new
// setting shows in --help without an edit here.
#pragma once

#include <string>
#include <string_view>

std::string Usage();

// text as lines of at most width characters, broken at spaces (a longer word keeps a line of
// its own), each ending in a newline.
std::string WrapText(std::string_view text, std::size_t width);
