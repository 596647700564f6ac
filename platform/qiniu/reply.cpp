#include "platform/qiniu/reply.h"

#include <nlohmann/json.hpp>

#include "platform/qiniu/qiniu.h"

namespace qiniu {

namespace {

// The named member when it is a string.
std::optional<std::string> StringMember(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

Result JudgeReply(long status, std::string_view body, const SentUpload& sent) {
    // A body that is not JSON is read as no body at all: its members are then all absent.
    nlohmann::json reply = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (status != 200) {
        std::string error = StringMember(reply, "error").value_or("");
        if (error.empty()) {
            error = "the storage service answered HTTP " + std::to_string(status) +
                    " without an error text";
        }
        return Failure(static_cast<int>(status), std::move(error));
    }

    std::optional<std::string> hash = StringMember(reply, "hash");
    std::optional<std::string> key = StringMember(reply, "key");
    // A put policy's own reply body need not say what was stored; anything else must, or the
    // answer is not the service's and the upload cannot be trusted to have happened.
    if (!sent.policy.custom_reply) {
        if (!hash || hash->empty()) {
            return Failure(Qiniu_Err_BadReply,
                           "the storage service reported success without the stored file's hash, "
                           "so the upload cannot be verified");
        }
        if (!key) {
            return Failure(Qiniu_Err_BadReply,
                           "the storage service reported success without the stored file's key, "
                           "so the upload cannot be verified");
        }
    }
    if (hash && *hash != sent.etag) {
        return Failure(Qiniu_Err_HashMismatch,
                       "the stored file's hash differs from the file sent: the storage service "
                       "reported " +
                           *hash + ", the bytes sent hash to " + std::string(sent.etag));
    }
    if (key && sent.key && !sent.policy.forced_key && *key != *sent.key) {
        return Failure(Qiniu_Err_KeyMismatch,
                       "the storage service stored the file under the key \"" + *key +
                           "\", not under the key sent, \"" + std::string(*sent.key) + "\"");
    }
    return Success(hash.value_or(""), key.value_or(""));
}

}  // namespace qiniu
