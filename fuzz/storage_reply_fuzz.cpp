// The storage service's answer to an upload as a hostile peer may write it, judged by
// qiniu::JudgeReply.
//
// Input: the status (up to three digits) on the first line, the etag of the bytes sent on the
// second, the key sent on the third ("=" then the key; anything else: no key sent), the policy's
// words on the fourth ("returnBody", "forceSaveKey", either or both), then the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "platform/qiniu/reply.h"

using fuzz::NextLine;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view statusText = NextLine(&rest);
    const std::string_view etag = NextLine(&rest);
    const std::string_view keyLine = NextLine(&rest);
    const std::string_view policyLine = NextLine(&rest);
    qiniu::SentUpload sent;
    sent.etag = etag;
    if (!keyLine.empty() && keyLine.front() == '=') sent.key = keyLine.substr(1);
    sent.policy.custom_reply = policyLine.find("returnBody") != std::string_view::npos;
    sent.policy.forced_key = policyLine.find("forceSaveKey") != std::string_view::npos;
    const long status = fuzz::StatusOf(statusText);

    const qiniu::Result outcome = qiniu::JudgeReply(status, rest, sent);
    // Success is never claimed for another status, nor for a hash other than the one sent, nor,
    // unless the policy made its own answer, without the hash and under another key.
    if (status != 200) Require(outcome.code == status);
    if (outcome.code == 200) {
        Require(status == 200 && (outcome.hash.empty() || outcome.hash == etag));
        if (!sent.policy.custom_reply) Require(outcome.hash == etag && !etag.empty());
        if (sent.key && !sent.policy.forced_key && !outcome.key.empty()) {
            Require(outcome.key == *sent.key);
        }
    }
    if (outcome.code != 200) Require(!outcome.message.empty() && outcome.hash.empty());
    return 0;
}
