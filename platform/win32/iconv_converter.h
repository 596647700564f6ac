// A whole-buffer iconv conversion that hands every sequence iconv rejects to the caller, who
// decides what stands in its place. Internal to the text calls.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace win32_internal {

// Called at a sequence iconv rejects: `rest` starts there and runs to the end of the input, and
// `incomplete` says it is a character cut short by the end of the input. Appends the stand-in to
// *out and returns how many input bytes to skip.
using ReplaceFn =
    std::function<std::size_t(std::string_view rest, bool incomplete, std::string* out)>;

class IconvConverter {
  public:
    IconvConverter(const char* from, const char* to);
    ~IconvConverter();
    IconvConverter(const IconvConverter&) = delete;
    IconvConverter& operator=(const IconvConverter&) = delete;

    // False when iconv knows no conversion between the two character sets.
    bool ok() const;

    // Converts all of `in`, appending to *out. False on a failure of iconv other than a rejected
    // sequence.
    bool Convert(std::string_view in, const ReplaceFn& replace, std::string* out);

    // Returns the output to its initial shift state; call once after the last Convert.
    bool Finish(std::string* out);

  private:
    iconv_t cd_;
};

}  // namespace win32_internal
