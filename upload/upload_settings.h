// The settings one upload, or one command of many files, runs with: read once, each warning
// handed on before anything is sent, and what the command line gives in place of a setting
// applied over it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "settings/settings.h"

struct SettingsInPlace {
    std::optional<std::int64_t> rateLimit;  // upload_rate_limit
    std::optional<std::int64_t> jobs;       // upload_jobs
};

// False, with *err, when a setting is missing or malformed.
bool ReadUploadSettings(const SettingsInPlace& inPlace, Settings* settings, SettingsError* err,
                        const std::function<void(const std::string&)>& warn);
