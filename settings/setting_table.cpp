/*
 * Turns the text of a setting into a typed member of Settings, driven by one constant table of
 * rows. The reader calls a row's parse for its default and for the values it takes from each
 * source, so a later source overwrites an earlier one; it then calls the row's check on the string
 * values that remain. Numbers are judged inside parse, since their rows have no check. A row must
 * pair its parse function with a field of the matching type: std::get throws
 * std::bad_variant_access otherwise. No function here changes shared state.
 */
#include "settings/setting_table.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "settings/regular_file.h"

namespace {

// Accepts any text, even an empty one, because CheckValues runs the row's check only on the final
// value. A malformed host in one file therefore does no harm when a later source replaces it.
bool StoreText(const SettingRow& row, std::string_view text, Settings* out) {
    out->*std::get<std::string Settings::*>(row.field) = std::string(text);
    return true;
}

// The quotes go before the path is stored, so CheckCaFile and every later user see the bare name.
bool StorePath(const SettingRow& row, std::string_view text, Settings* out) {
    return StoreText(row, Unquoted(text), out);
}

// Digits only: no sign, no blank, no suffix, no overflow.
bool ParseDigits(std::string_view text, std::int64_t* out) {
    std::int64_t value = 0;
    if (text.empty()) return false;
    for (char c : text) {
        // The bound is tested before multiplying, since signed overflow is undefined. With value
        // at 922337203685477580, a next digit 7 gives exactly INT64_MAX and passes, while 8 lowers
        // the bound to 922337203685477579 and is refused.
        if (c < '0' || c > '9' || value > (INT64_MAX - (c - '0')) / 10) return false;
        value = value * 10 + (c - '0');
    }
    *out = value;
    return true;
}

// Digits only, within the row's limits.
bool StoreWholeNumber(const SettingRow& row, std::string_view text, Settings* out) {
    // Parsed into a local, so a refused number leaves the earlier value in out as it was. Empty
    // text is refused too, unlike an empty rate.
    std::int64_t value = 0;
    if (!ParseDigits(text, &value) || value < row.min || value > row.max) return false;
    out->*std::get<std::int64_t Settings::*>(row.field) = value;
    return true;
}

// The rate form (ParseByteRate), within the row's limits.
bool StoreByteRate(const SettingRow& row, std::string_view text, Settings* out) {
    std::int64_t rate = 0;
    // The limits apply to bytes per second after K or M has been multiplied out, not to the digits
    // as written.
    if (!ParseByteRate(text, &rate) || rate < row.min || rate > row.max) return false;
    out->*std::get<std::int64_t Settings::*>(row.field) = rate;
    return true;
}

// Adapts a yes-or-no test to the signature of SettingRow::check. The test is a template argument,
// not a captured value, so each instance is a plain function whose address fits the constant
// table.
template <bool (*Valid)(std::string_view)>
SettingsError CheckForm(const SettingRow& row, const std::string& value) {
    return Valid(value) ? SettingsError() : Malformed(row);
}

// Explicit ranges rather than std::isalnum: the locale plays no part, and a negative char is
// simply refused. An underscore is refused as well.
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

// Five digits at most keep value within 99999, so the int cannot overflow before the range test.
// Leading zeros pass: "00080" counts as 80.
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
    // Without a colon, find gives npos and substr takes the whole text as the host.
    std::string_view host = text.substr(0, colon);
    if (host.empty() || host.size() > 253) return false;
    // Takes one label per turn. "a.b" checks "a", drops "a.", then checks "b" and stops; "a..b"
    // and "a." both leave an empty label, which IsValidLabel refuses.
    for (;;) {
        const size_t dot = host.find('.');
        if (!IsValidLabel(host.substr(0, dot))) return false;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    // Everything after the first colon must be the port, so "host:" and "host:80:1" both fail.
    return colon == std::string_view::npos || IsValidPort(text.substr(colon + 1));
}

bool IsValidClientId(std::string_view text) {
    if (text.size() != 20) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Printable ASCII without the space, so a key cannot lose a character when the blanks around a
// value are trimmed.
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
        // Refuses blanks, control characters and non-ASCII bytes. A byte from 0x80 up fails
        // whether char is signed (it is negative) or unsigned.
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return IsValidHostPort(authority);
}

// A trust store libcurl can load: a readable file holding at least one PEM certificate. Without
// this check a wrong path would only show later as a failed request.
SettingsError CheckCaFile(const SettingRow& row, const std::string& path) {
    // The first problem found is the one reported: each later step runs only while problem is
    // empty.
    bool absent = false;
    std::string problem = NotARegularFile(path, &absent);
    std::ifstream in;
    if (problem.empty()) {
        if (!OpenSettingsFile(path, &in)) problem = std::strerror(errno);
    }
    bool empty = true;
    bool certificate = false;
    // Testing problem first keeps getline off a stream that was not opened. Reading stops at the
    // first certificate marker, so a large bundle is not read through.
    for (std::string line; problem.empty() && !certificate && std::getline(in, line);) {
        empty = false;
        certificate = line.find("-----BEGIN CERTIFICATE-----") != std::string::npos ||
                      line.find("-----BEGIN TRUSTED CERTIFICATE-----") != std::string::npos ||
                      line.find("-----BEGIN X509 CERTIFICATE-----") != std::string::npos;
    }
    // Reaching the end of the file sets eofbit and failbit but not badbit, so this catches only a
    // real read error. It must come before the two tests below, which would otherwise blame the
    // content.
    if (problem.empty() && in.bad()) problem = "it cannot be read to its end";
    if (problem.empty() && empty) problem = "it is empty";
    if (problem.empty() && !certificate) problem = "it holds no PEM certificate";
    if (problem.empty()) return {};
    return {std::string("setting ") + row.name + " names " + path +
                ", which cannot serve as a trust store: " + problem + "; settings are read from " +
                SettingsSources(),
            std::string("设置有误：") + row.name + "（" + path + "：" + problem + "）"};
}

// In this order in messages and in zolvane-cli's help. Text settings are checked once every
// source has been read; numbers as each source is read.
constexpr SettingRow kRows[] = {
    {"record_host", "ZOLVANE_RECORD_HOST", &Settings::record_host, StoreText,
     CheckForm<IsValidHostPort>, "", 0, 0, "a host name or IPv4 address, optionally with :port",
     true},
    {"client_id", "ZOLVANE_CLIENT_ID", &Settings::client_id, StoreText, CheckForm<IsValidClientId>,
     "", 0, 0, "20 lower-case hexadecimal characters", true},
    {"param_key", "ZOLVANE_PARAM_KEY", &Settings::param_key, StoreText, CheckForm<IsValidParamKey>,
     "", 0, 0, "16 ASCII characters", true},
    {"upload_url", "ZOLVANE_UPLOAD_URL", &Settings::upload_url, StoreText,
     CheckForm<IsValidUploadUrl>, "", 0, 0, "an https:// URL", false},
    {"ca_file", "ZOLVANE_CA_FILE", &Settings::ca_file, StorePath, CheckCaFile, "", 0, 0,
     "a PEM file of certificates", false},
    {"upload_threads", "ZOLVANE_UPLOAD_THREADS", &Settings::upload_threads, StoreWholeNumber,
     nullptr, "4", 1, 16, "a whole number from 1 to 16", false},
    // No upper bound: a huge threshold means every file goes by the form upload.
    {"resumable_threshold", "ZOLVANE_RESUMABLE_THRESHOLD", &Settings::resumable_threshold,
     StoreWholeNumber, nullptr, "8388608", 4 << 20, INT64_MAX,
     "a whole number of bytes, at least 4194304 (4 MiB)", false},
    {"upload_rate_limit", "ZOLVANE_UPLOAD_RATE_LIMIT", &Settings::upload_rate_limit, StoreByteRate,
     nullptr, "0", 0, INT64_MAX,
     "a whole number of bytes per second, optionally followed by K or M (x1024, x1048576); "
     "0 or empty: no limit",
     false},
    {"upload_jobs", "ZOLVANE_UPLOAD_JOBS", &Settings::upload_jobs, StoreWholeNumber, nullptr, "4",
     1, 64, "a whole number from 1 to 64", false},
};

}  // namespace

// "2K" becomes the digits "2" and the unit 1024, giving 2048. A lone "K" leaves no digits and "2
// K" leaves a blank after the 2, so ParseDigits refuses both.
bool ParseByteRate(std::string_view text, std::int64_t* bytesPerSecond) {
    text = TrimBlanks(text);
    if (text.empty()) {
        *bytesPerSecond = 0;
        return true;
    }
    std::int64_t unit = 1;
    switch (text.back()) {
        case 'k':
        case 'K':
            unit = std::int64_t{1} << 10;
            break;
        case 'm':
        case 'M':
            unit = std::int64_t{1} << 20;
            break;
    }
    if (unit != 1) text.remove_suffix(1);
    std::int64_t value = 0;
    // Dividing the limit avoids overflow in the product: with K the largest count is
    // 9007199254740991, and one more would make 2^63.
    if (!ParseDigits(text, &value) || value > INT64_MAX / unit) return false;
    *bytesPerSecond = value * unit;
    return true;
}

// The result is a view into the caller's text, which must outlive it. Blanks inside stay: " a b "
// gives "a b".
std::string_view TrimBlanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::span<const SettingRow> SettingRows() { return kRows; }

// The match is exact and case-sensitive, so ReadSystemKey lowers registry names first. The pointer
// leads into the static table and may be compared with another result, as ReadLines does to
// recognise param_key.
const SettingRow* FindSetting(std::string_view name) {
    for (const SettingRow& row : kRows) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

SettingsError Malformed(const SettingRow& row) {
    return {std::string("setting ") + row.name + " is malformed: expected " + row.expected +
                "; settings are read from " + SettingsSources(),
            std::string("设置有误：") + row.name + "（" + row.expected + "）"};
}

std::string_view Unquoted(std::string_view path) {
    // The size test keeps a lone quote from serving as both ends. Only one pair is removed, and a
    // bare pair of quotes gives an empty path, which CheckValues passes over as unset.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
        path = path.substr(1, path.size() - 2);
    }
    return path;
}
