#include "platform/win32/iconv_converter.h"

#include <algorithm>
#include <cerrno>

namespace win32_internal {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
const std::size_t kFailed = static_cast<std::size_t>(-1);

}  // namespace

IconvConverter::IconvConverter(const char* from, const char* to) : cd_(iconv_open(to, from)) {}

IconvConverter::~IconvConverter() {
    if (ok()) iconv_close(cd_);
}

bool IconvConverter::ok() const { return cd_ != kNoConverter; }

bool IconvConverter::Convert(std::string_view in, const ReplaceFn& replace, std::string* out) {
    char chunk[4096];
    while (!in.empty()) {
        // iconv's prototype is not const-correct; it never writes through the input pointer.
        char* src = const_cast<char*>(in.data());
        std::size_t src_left = in.size();
        char* dst = chunk;
        std::size_t dst_left = sizeof chunk;
        const std::size_t result = iconv(cd_, &src, &src_left, &dst, &dst_left);
        const int error = errno;
        out->append(chunk, static_cast<std::size_t>(dst - chunk));
        in = std::string_view(src, src_left);
        if (result != kFailed) break;
        if (error == E2BIG) continue;
        if (error != EILSEQ && error != EINVAL) return false;
        // A skip of 0 would loop forever, one past the end would read beyond the input.
        const std::size_t skip =
            std::clamp<std::size_t>(replace(in, error == EINVAL, out), 1, in.size());
        in.remove_prefix(skip);
    }
    return true;
}

bool IconvConverter::Finish(std::string* out) {
    char chunk[64];
    char* dst = chunk;
    std::size_t dst_left = sizeof chunk;
    if (iconv(cd_, nullptr, nullptr, &dst, &dst_left) == kFailed) return false;
    out->append(chunk, static_cast<std::size_t>(dst - chunk));
    return true;
}

}  // namespace win32_internal
