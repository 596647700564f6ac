#include "token/record_reply.h"

#include <string_view>

#include "platform/win32/convert.h"
#include "transport/response_text.h"

namespace {

// Counts brackets outside strings. Exact for valid JSON; for anything else the answer does not
// matter, as the parser refuses it anyway. Stops at the first level past the limit.
bool NestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

ReplyObject FallbackReply() {
    ReplyObject reply = ReplyObject::object();
    reply["null"] = "10000";
    return reply;
}

ReplyObject ReadRecordReply(const std::string& utf8, std::string* err) {
    err->clear();
    if (utf8.empty()) {
        *err = "the record server's answer is empty";
        return FallbackReply();
    }
    if (NestsDeeperThan(utf8, kMaxReplyDepth)) {
        *err = "the record server's answer nests deeper than " + std::to_string(kMaxReplyDepth) +
               " levels";
        return FallbackReply();
    }
    ReplyObject value = ReplyObject::parse(utf8, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        *err = "the record server's answer is not JSON";
        return FallbackReply();
    }
    if (!value.is_object()) {
        *err = "the record server's answer is not a JSON object";
        return ReplyObject::object();
    }
    return value;
}

ReplyObject DecodeRecordReply(const std::string& body, const std::string& charset,
                              std::string* err) {
    std::string utf8;
    if (!WideToBytes(CP_UTF8, DecodeResponseBody(body, charset), &utf8)) utf8.clear();
    return ReadRecordReply(utf8, err);
}
