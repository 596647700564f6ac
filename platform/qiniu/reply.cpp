#include "platform/qiniu/reply.h"

#include <nlohmann/json.hpp>

#include "platform/qiniu/qiniu.h"

namespace qiniu {

namespace {

// The named member when it is a string; empty otherwise.
std::string StringMember(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return {};
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

}  // namespace

PutOutcome JudgeReply(long status, std::string_view body, std::string_view sent_etag) {
    // A body that is not JSON is read as no body at all: its members are then all absent.
    nlohmann::json reply = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    PutOutcome out;
    if (status != 200) {
        out.code = static_cast<int>(status);
        out.message = StringMember(reply, "error");
        if (out.message.empty()) {
            out.message = "the storage service answered HTTP " + std::to_string(status) +
                          " without an error text";
        }
        return out;
    }

    // A put policy may ask for a reply body of its own, without the hash; the file was stored
    // and there is nothing to compare, so that success stands unverified. Anything else without
    // a usable hash is not the service's answer.
    if (reply.is_object() && !reply.contains("hash")) {
        out.code = 200;
        out.message = "OK";
        out.key = StringMember(reply, "key");
        return out;
    }
    std::string hash = StringMember(reply, "hash");
    if (hash.empty()) {
        out.code = Qiniu_Err_BadReply;
        out.message =
            "the storage service reported success without the stored file's hash, so the "
            "upload cannot be verified";
        return out;
    }
    if (hash != sent_etag) {
        out.code = Qiniu_Err_HashMismatch;
        out.message =
            "the stored file's hash differs from the file sent: the storage service "
            "reported " +
            hash + ", the bytes sent hash to " + std::string(sent_etag);
        return out;
    }
    out.code = 200;
    out.message = "OK";
    out.hash = std::move(hash);
    out.key = StringMember(reply, "key");
    return out;
}

}  // namespace qiniu
