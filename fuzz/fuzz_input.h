// What every harness does with its input: take it apart line by line, read a status from digits,
// and stop the run when a rule is broken.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace fuzz {

// Fails the run: a sanitizer-neutral way to report a broken rule.
inline void Require(bool condition) {
    if (!condition) std::abort();
}

// The text up to the next newline (or the end), which it takes off *rest with the newline.
inline std::string_view NextLine(std::string_view* rest) {
    const std::size_t newline = rest->find('\n');
    const std::string_view line = rest->substr(0, newline);
    rest->remove_prefix(newline == std::string_view::npos ? rest->size() : newline + 1);
    return line;
}

// The leading digits of text, at most three, as an HTTP status; 0 when there are none.
inline long StatusOf(std::string_view text) {
    long status = 0;
    for (std::size_t i = 0; i < text.size() && i < 3; ++i) {
        if (text[i] < '0' || text[i] > '9') break;
        status = status * 10 + (text[i] - '0');
    }
    return status;
}

}  // namespace fuzz
