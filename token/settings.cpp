#include "token/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/os/os.h"

namespace {

struct SettingName {
    const char* name;
    const char* variable;
    std::string Settings::*field;
};

constexpr SettingName kSettings[] = {
    {"record_host", "ZOLVANE_RECORD_HOST", &Settings::record_host},
    {"client_id", "ZOLVANE_CLIENT_ID", &Settings::client_id},
    {"param_key", "ZOLVANE_PARAM_KEY", &Settings::param_key},
    {"upload_url", "ZOLVANE_UPLOAD_URL", &Settings::upload_url},
    {"ca_file", "ZOLVANE_CA_FILE", &Settings::ca_file},
};

const SettingName* FindSetting(std::string_view name) {
    for (const auto& s : kSettings) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

// Whole-number settings, checked as each value is read.
struct NumberSetting {
    const char* name;
    const char* variable;
    std::int64_t min;
    std::int64_t max;
    const char* expected;
    void (*store)(Settings*, std::int64_t);
};

constexpr NumberSetting kNumberSettings[] = {
    {"upload_threads", "ZOLVANE_UPLOAD_THREADS", 1, 16, "a whole number from 1 to 16",
     [](Settings* s, std::int64_t v) { s->upload_threads = static_cast<int>(v); }},
    // No upper bound: a huge threshold means every file goes by the form upload.
    {"resumable_threshold", "ZOLVANE_RESUMABLE_THRESHOLD", 4 << 20, INT64_MAX,
     "a whole number of bytes, at least 4194304 (4 MiB)",
     [](Settings* s, std::int64_t v) { s->resumable_threshold = v; }},
};

const NumberSetting* FindNumberSetting(std::string_view name) {
    for (const auto& s : kNumberSettings) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

bool SetNumber(const NumberSetting& s, std::string_view text, Settings* out, std::string* err) {
    std::int64_t value = 0;
    bool ok = !text.empty();
    for (char c : text) {
        if (c < '0' || c > '9' || value > (INT64_MAX - (c - '0')) / 10) {
            ok = false;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (!ok || value < s.min || value > s.max) {
        *err = std::string("setting ") + s.name + " is malformed: expected " + s.expected +
               "; settings are read from " + SettingsSources();
        return false;
    }
    s.store(out, value);
    return true;
}

std::string Trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string UserConfigPath() {
    std::string why;
    const std::string dir = os::UserConfigDir(&why);
    return dir.empty() ? dir : os::JoinPath(dir, "zolvane.conf");
}

// Why a config file or the ca_file cannot serve, or empty when it is a regular file.
std::string NotARegularFile(const std::string& path, bool* absent) {
    std::string why;
    const os::PathKind kind = os::KindOf(path, &why);
    *absent = kind == os::PathKind::kMissing;
    switch (kind) {
        case os::PathKind::kRegular:
            return {};
        case os::PathKind::kMissing:
            return std::strerror(ENOENT);
        case os::PathKind::kDirectory:
            return "it is a directory";
        case os::PathKind::kOther:
            // Opening a FIFO would wait for a writer; a device is no file of settings either.
            return "it is not a regular file";
        case os::PathKind::kUnknown:
            break;
    }
    return why;
}

// The warning for a file that holds the parameter key where others than its owner can read or
// change it.
void WarnIfOpen(const std::string& path, std::vector<std::string>* warnings) {
    if (warnings == nullptr) return;
    const std::optional<os::OpenToOthers> open = os::OthersCanAccess(path);
    if (!open) return;
    warnings->push_back("the config file " + path + " holds param_key and others can " +
                        (open->read ? "read" : "change") + " it (mode " + open->mode +
                        "); run: " + open->fix);
}

// Reads name = value lines. A file that is absent is fine unless it was named explicitly; `whose`
// names where the path came from, for messages.
bool ReadConfigFile(const std::string& path, bool required, const std::string& whose, Settings* out,
                    std::string* err, std::vector<std::string>* warnings) {
    bool absent = false;
    const std::string problem = NotARegularFile(path, &absent);
    if (absent && !required) return true;
    std::ifstream in;
    if (problem.empty()) in.open(path);
    if (!problem.empty() || !in) {
        *err = whose + " " + path + " cannot be read: " +
               (problem.empty() ? std::string(std::strerror(errno)) : problem);
        return false;
    }
    bool holdsKey = false;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string text = Trim(line);
        if (text.empty() || text[0] == '#') continue;
        size_t eq = text.find('=');
        const SettingName* setting =
            eq == std::string::npos ? nullptr : FindSetting(Trim(text.substr(0, eq)));
        const NumberSetting* number_setting =
            eq == std::string::npos ? nullptr : FindNumberSetting(Trim(text.substr(0, eq)));
        if (number_setting) {
            if (!SetNumber(*number_setting, Trim(text.substr(eq + 1)), out, err)) return false;
            continue;
        }
        if (!setting) {
            *err = path + ":" + std::to_string(number) +
                   ": expected 'name = value' with a name among record_host, client_id, "
                   "param_key, upload_url, ca_file, upload_threads, resumable_threshold";
            return false;
        }
        out->*(setting->field) = Trim(text.substr(eq + 1));
        if (setting->field == &Settings::param_key) holdsKey = true;
    }
    if (in.bad()) {
        *err = whose + " " + path + " cannot be read to its end";
        return false;
    }
    if (holdsKey) WarnIfOpen(path, warnings);
    return true;
}

// A trust store libcurl can load: a readable file holding at least one PEM certificate. Without
// this check a wrong path would only show later as a failed request.
bool CheckCaFile(const std::string& path, std::string* err) {
    bool absent = false;
    std::string problem = NotARegularFile(path, &absent);
    std::ifstream in;
    if (problem.empty()) {
        in.open(path);
        if (!in) problem = std::strerror(errno);
    }
    bool empty = true;
    bool certificate = false;
    for (std::string line; problem.empty() && !certificate && std::getline(in, line);) {
        empty = false;
        certificate = line.find("-----BEGIN CERTIFICATE-----") != std::string::npos ||
                      line.find("-----BEGIN TRUSTED CERTIFICATE-----") != std::string::npos ||
                      line.find("-----BEGIN X509 CERTIFICATE-----") != std::string::npos;
    }
    if (problem.empty() && in.bad()) problem = "it cannot be read to its end";
    if (problem.empty() && empty) problem = "it is empty";
    if (problem.empty() && !certificate) problem = "it holds no PEM certificate";
    if (problem.empty()) return true;
    *err = "setting ca_file names " + path + ", which cannot serve as a trust store: " + problem +
           "; settings are read from " + SettingsSources();
    return false;
}

bool IsLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// One dot-separated part of a host name: 1 to 63 letters, digits and hyphens, no hyphen at
// either end.
bool IsValidLabel(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
        return false;
    }
    for (char c : label) {
        if (!IsLabelChar(c)) return false;
    }
    return true;
}

bool IsValidPort(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    int value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

// host[:port], where host is a DNS name or an IPv4 address: nothing that could change the URL's
// meaning (scheme, user info, path, query) gets through, and no name a resolver would refuse.
bool IsValidHostPort(std::string_view text) {
    const size_t colon = text.find(':');
    std::string_view host = text.substr(0, colon);
    if (host.empty() || host.size() > 253) return false;
    for (;;) {
        const size_t dot = host.find('.');
        if (!IsValidLabel(host.substr(0, dot))) return false;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return colon == std::string_view::npos || IsValidPort(text.substr(colon + 1));
}

bool IsValidClientId(std::string_view text) {
    if (text.size() != 20) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool IsValidParamKey(std::string_view text) {
    if (text.size() != 16) return false;
    for (char c : text) {
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

bool IsValidUploadUrl(std::string_view text) {
    constexpr std::string_view kScheme = "https://";
    if (text.substr(0, kScheme.size()) != kScheme) return false;
    std::string_view rest = text.substr(kScheme.size());
    std::string_view authority = rest.substr(0, rest.find('/'));
    for (char c : rest) {
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return IsValidHostPort(authority);
}

std::string Malformed(const SettingName& s, const char* expected) {
    return std::string("setting ") + s.name + " is malformed: expected " + expected +
           "; settings are read from " + SettingsSources();
}

bool CheckForm(const Settings& settings, std::string* err) {
    struct Check {
        const char* name;
        bool (*valid)(std::string_view);
        const char* expected;
    };
    static const Check kChecks[] = {
        {"record_host", IsValidHostPort, "a host name or IPv4 address, optionally with :port"},
        {"client_id", IsValidClientId, "20 lower-case hexadecimal characters"},
        {"param_key", IsValidParamKey, "16 ASCII characters"},
        {"upload_url", IsValidUploadUrl, "an https:// URL"},
    };
    for (const auto& check : kChecks) {
        const SettingName& s = *FindSetting(check.name);
        const std::string& value = settings.*(s.field);
        if (!value.empty() && !check.valid(value)) {
            *err = Malformed(s, check.expected);
            return false;
        }
    }
    return settings.ca_file.empty() || CheckCaFile(settings.ca_file, err);
}

}  // namespace

std::string SettingsSources() {
    std::string user = UserConfigPath();
    return (user.empty() ? std::string("no user config file") : user) +
           ", the file named by ZOLVANE_CONFIG, and the variables ZOLVANE_RECORD_HOST, "
           "ZOLVANE_CLIENT_ID, ZOLVANE_PARAM_KEY, ZOLVANE_UPLOAD_URL, ZOLVANE_CA_FILE, "
           "ZOLVANE_UPLOAD_THREADS, ZOLVANE_RESUMABLE_THRESHOLD";
}

bool ReadSettings(Settings* out, std::string* err, std::vector<std::string>* warnings) {
    Settings settings;
    std::string user = UserConfigPath();
    if (!user.empty() &&
        !ReadConfigFile(user, false, "the config file", &settings, err, warnings)) {
        return false;
    }
    const std::optional<std::string> named = os::GetEnv("ZOLVANE_CONFIG");
    if (named && !named->empty() &&
        !ReadConfigFile(*named, true, "the config file named by ZOLVANE_CONFIG", &settings, err,
                        warnings)) {
        return false;
    }
    for (const auto& s : kSettings) {
        const std::optional<std::string> value = os::GetEnv(s.variable);
        if (value && !value->empty()) settings.*(s.field) = Trim(*value);
    }
    for (const auto& s : kNumberSettings) {
        const std::optional<std::string> value = os::GetEnv(s.variable);
        if (value && !value->empty() && !SetNumber(s, Trim(*value), &settings, err)) return false;
    }
    if (!CheckForm(settings, err)) return false;
    *out = std::move(settings);
    return true;
}

bool LoadSettings(Settings* out, std::string* err, std::vector<std::string>* warnings) {
    Settings settings;
    if (!ReadSettings(&settings, err, warnings)) return false;
    for (const char* name : {"record_host", "client_id", "param_key"}) {
        if ((settings.*(FindSetting(name)->field)).empty()) {
            *err = std::string("setting ") + name + " is missing; settings are read from " +
                   SettingsSources();
            return false;
        }
    }
    *out = std::move(settings);
    return true;
}

std::vector<std::string> SettingsWarnings() {
    Settings settings;
    std::string err;
    std::vector<std::string> warnings;
    ReadSettings(&settings, &err, &warnings);
    return warnings;
}
