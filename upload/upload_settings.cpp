#include "upload/upload_settings.h"

#include <vector>

bool ReadUploadSettings(const SettingsInPlace& inPlace, Settings* settings, SettingsError* err,
                        const std::function<void(const std::string&)>& warn) {
    std::vector<std::string> warnings;
    const bool read = LoadSettings(settings, err, &warnings);
    for (const std::string& warning : warnings) warn(warning);
    if (!read) return false;
    if (inPlace.rateLimit) settings->upload_rate_limit = *inPlace.rateLimit;
    if (inPlace.jobs) settings->upload_jobs = *inPlace.jobs;
    return true;
}
