// The storage service's answers to the multipart upload as a hostile peer may write them:
// qiniu::ParseInitiateReply, qiniu::ParsePartReply and qiniu::JudgeCompleteReply.
//
// Input: the status (up to three digits) on the first line, the etag expected of the completion
// on the second ("-": none, as for parts larger than 4 MiB), the key sent on the third ("=" then
// the key; anything else: no key sent), then the body, given to each of the three.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "platform/qiniu/multipart_reply.h"
#include "platform/qiniu/multipart_request.h"

using fuzz::NextLine;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view statusText = NextLine(&rest);
    const std::string_view etagLine = NextLine(&rest);
    const std::string_view keyLine = NextLine(&rest);
    const long status = fuzz::StatusOf(statusText);
    std::string err;

    // An upload id goes into paths and records, its expiry into clock arithmetic.
    qiniu::InitiateReply initiated;
    if (qiniu::ParseInitiateReply(rest, &initiated, &err)) {
        Require(qiniu::IsPlainUploadId(initiated.upload_id));
        Require(initiated.upload_id != "." && initiated.upload_id != "..");
        Require(qiniu::IsPlausibleExpiry(initiated.expire_at));
    } else {
        Require(!err.empty());
    }

    // An etag goes into every saved record and the completion's body.
    qiniu::PartReply part;
    err.clear();
    if (qiniu::ParsePartReply(rest, &part, &err)) {
        Require(qiniu::IsPlainEtag(part.etag));
    } else {
        Require(!err.empty());
    }

    std::optional<std::string> expected;
    if (etagLine != "-") expected = std::string(etagLine);
    std::optional<std::string> key;
    if (!keyLine.empty() && keyLine.front() == '=') key = std::string(keyLine.substr(1));
    const qiniu::Result outcome =
        qiniu::JudgeCompleteReply(status, rest, expected, key, qiniu::PolicyFacts{});
    // Success only for 200 with the hash expected (when one is) and the key sent.
    if (status != 200) Require(outcome.code == status);
    if (outcome.code == 200) {
        Require(status == 200 && !outcome.hash.empty());
        if (expected) Require(outcome.hash == *expected);
        if (key) Require(outcome.key == *key);
    }
    (void)qiniu::ActionForStatus(status);
    return 0;
}
