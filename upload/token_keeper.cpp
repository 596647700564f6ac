/*
 * One mutex guards the token and its generation, and a fetch runs with it held, so Current waits
 * for a running fetch and returns a matching pair.
 */
#include "upload/token_keeper.h"

#include "token/upload_token.h"

bool TokenKeeper::Fetch(std::string* why) {
    std::lock_guard<std::mutex> lock(mutex_);
    return FetchLocked(why);
}

std::string TokenKeeper::Current(int* generation) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != nullptr) *generation = generation_;
    return token_;
}

bool TokenKeeper::Renew(int generation, std::string* token, std::string* why) {
    // Held while the record server answers, so that files refused together wait for one fetch.
    std::lock_guard<std::mutex> lock(mutex_);
    // Two files refused with generation 1: the first fetches and makes it 2, the second finds 2
    // and takes that token.
    if (generation == generation_ && !FetchLocked(why)) return false;
    *token = token_;
    return true;
}

bool TokenKeeper::FetchLocked(std::string* why) {
    std::string err;
    const ReplyObject reply = GetUploadToken(settings_, lot_, &err);
    std::string token;
    if (!TokenOf(reply, &token)) {
        *why = err.empty() ? WhyNoToken(reply) : err;
        return false;
    }
    // A failed fetch never gets here, so the old pair stays.
    token_ = std::move(token);
    ++generation_;
    return true;
}
