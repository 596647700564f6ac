// One upload token for every file of a command. Fetched once at the start; when storage refuses
// it (401: expired or invalid), the first file to see that fetches one new token, and the files
// that saw the same refusal meanwhile take that one instead of fetching their own.
#pragma once

#include <mutex>
#include <string>

#include "settings/settings.h"

class TokenKeeper {
public:
    TokenKeeper(const Settings& settings, int lot) : settings_(settings), lot_(lot) {}

    // Fetches the token; false, with *why (never the token or the parameter key), when no usable
    // one came.
    bool Fetch(std::string* why);

    // The token now, and which fetch gave it (generation may be null).
    std::string Current(int* generation) const;

    // Storage refused the token of `generation`. A new one is fetched unless a later one came
    // already; *token is then the one to try again with. False with *why when none came.
    bool Renew(int generation, std::string* token, std::string* why);

private:
    bool FetchLocked(std::string* why);

    const Settings& settings_;
    const int lot_;
    mutable std::mutex mutex_;
    std::string token_;  // never shown anywhere
    int generation_ = 0;
};
