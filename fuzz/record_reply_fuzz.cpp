// The record server's answer as a hostile peer may write it: the declared character set and the
// body's bytes, read into a ReplyObject under a UTF-8 and a GBK locale.
//
// Input: the declared charset up to the first newline, then the body. Without a newline the
// whole input is a body that declares nothing.
#include <iconv.h>
#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "platform/win32/charset.h"
#include "token/record_reply.h"

using fuzz::Require;

namespace {

// How deep the value nests, counted no further than limit + 1 (so never deeper than that).
int DepthUpTo(const ReplyObject& value, int limit) {
    if (!value.is_structured() || limit < 0) return value.is_structured() ? 1 : 0;
    int deepest = 0;
    for (const auto& item : value) {
        const int depth = DepthUpTo(item, limit - 1);
        if (depth > deepest) deepest = depth;
    }
    return deepest + 1;
}

// The ANSI code page follows the thread's locale, so uselocale switches it without the cost of
// setlocale; each locale is made once. Null when it is not installed.
locale_t Locale(const char* name) {
    return newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
}

ReplyObject ReadUnder(locale_t locale, const std::string& body, const std::string& charset,
                      bool* ran) {
    *ran = locale != nullptr;
    if (!*ran) return {};
    uselocale(locale);
    std::string why;
    ReplyObject reply = DecodeRecordReply(body, charset, &why);
    Require(reply.is_object());
    Require(DepthUpTo(reply, kMaxReplyDepth) <= kMaxReplyDepth);
    // What zolvane-cli token does with every reply.
    const std::string shown = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    Require(!shown.empty());
    // A reply without the parts a token needs always says why.
    if (reply == FallbackReply()) Require(!why.empty());
    return reply;
}

// iconv loads a character set's module when a converter opens and unloads it when the last one
// closes, so every reply paid for a dlopen and a dlclose, and a run measured those (under 2,000
// executions a second). One converter of each set a reply is likely to name, held for the run,
// keeps those modules loaded; the sets a mutation makes up still load and unload as before.
void HoldCharsetModules() {
    static const char* const kSets[] = {"GBK",      "GB18030",  "BIG5",   "UTF-16",    "UTF-16LE",
                                        "UTF-16BE", "UTF-32",   "UTF-8",  "ISO-8859-1"};
    // Reachable to the end, so no leak is reported.
    [[maybe_unused]] static iconv_t held[std::size(kSets)];
    for (std::size_t i = 0; i < std::size(kSets); ++i) held[i] = iconv_open("UTF-32LE", kSets[i]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    HoldCharsetModules();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string charset(newline == std::string_view::npos ? std::string_view()
                                                                : input.substr(0, newline));
    const std::string body(newline == std::string_view::npos ? input : input.substr(newline + 1));

    static const locale_t utf8Locale = Locale("C.UTF-8");
    static const locale_t gbkLocale = Locale("zh_CN.GBK");
    bool utf8Ran = false;
    bool gbkRan = false;
    const ReplyObject underUtf8 = ReadUnder(utf8Locale, body, charset, &utf8Ran);
    const ReplyObject underGbk = ReadUnder(gbkLocale, body, charset, &gbkRan);
    // A body valid in the set it declares reads the same whatever the locale.
    std::wstring wide;
    if (utf8Ran && gbkRan && !charset.empty() && CharsetToWide(charset, body, &wide)) {
        Require(underUtf8 == underGbk);
    }
    uselocale(LC_GLOBAL_LOCALE);
    return 0;
}
