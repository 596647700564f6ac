// The two rules every use of the code-page calls (MultiByteToWideChar, WideCharToMultiByte)
// follows, written once for both areas that make such calls: platform/win32, over its own calls
// on POSIX and the system's on Windows, and platform/os, over the system's on Windows. Neither
// area may include the other, so the rules stand here, below both, as templates over the call
// each area has; the flags are the caller's, named as its calls name them.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace codepage {

// Measures (output size 0), then converts into a buffer of the measured size. `call(in, length,
// buffer, size)` makes one of the two calls; a 0 from it is the layer's refusal. False, with *out
// emptied, on a refusal or a text longer than an int can count. Empty input gives empty output
// without a call. The whole text is converted, embedded NULs included.
template <typename Char, typename Out, typename Call>
bool MeasureThenConvert(std::basic_string_view<Char> in, Out* out, Call call) {
    out->clear();
    if (in.empty()) return true;
    if (in.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    const int length = static_cast<int>(in.size());
    const int needed = call(in.data(), length, nullptr, 0);
    if (needed <= 0) return false;
    out->assign(static_cast<std::size_t>(needed), {});
    const int written = call(in.data(), length, out->data(), needed);
    if (written <= 0) {
        out->clear();
        return false;
    }
    out->resize(static_cast<std::size_t>(written));
    return true;
}

// Wide text into a code page for text that must not change on the way (an object key, a file
// name): false, with *out emptied, when a character has no form there. Windows may otherwise
// write a look-alike (best fit: U+0100 as "A") without saying so, or the default character
// saying so only through the used-default flag. So the first pass forbids best fit and asks the
// flag; UTF-8, which refuses both, is asked instead to fail on what it cannot encode.
// `call(flags, in, length, buffer, size, usedDefault)` is WideCharToMultiByte for the code page;
// noBestFit and failOnInvalid are WC_NO_BEST_FIT_CHARS and WC_ERR_INVALID_CHARS.
template <typename Flags, typename Call>
bool NarrowExactly(std::wstring_view wide, std::string* out, Flags noBestFit, Flags failOnInvalid,
                   Call call) {
    int usedDefault = 0;
    const bool converted =
        MeasureThenConvert(wide, out, [&](const wchar_t* in, int length, char* buffer, int size) {
            return call(noBestFit, in, length, buffer, size, &usedDefault);
        });
    if (converted && usedDefault == 0) return true;
    out->clear();
    if (converted) return false;
    return MeasureThenConvert(wide, out,
                              [&](const wchar_t* in, int length, char* buffer, int size) {
                                  return call(failOnInvalid, in, length, buffer, size, nullptr);
                              });
}

}  // namespace codepage
