#include "settings/settings.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/os/os.h"
#include "settings/regular_file.h"
#include "settings/setting_table.h"

namespace {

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

// The rows' names or variables in table order, for messages.
std::string ListOf(const char* SettingRow::*part, const char* separator) {
    std::string list;
    for (const SettingRow& row : SettingRows()) {
        if (!list.empty()) list += separator;
        list += row.*part;
    }
    return list;
}

bool Parse(const SettingRow& row, std::string_view text, Settings* out, std::string* err) {
    if (row.parse(row, text, out)) return true;
    *err = Malformed(row);
    return false;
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
    if (problem.empty()) (void)OpenSettingsFile(path, &in);
    if (!problem.empty() || !in) {
        *err = whose + " " + path + " cannot be read: " +
               (problem.empty() ? std::string(std::strerror(errno)) : problem);
        return false;
    }
    bool holdsKey = false;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Windows editors may start a UTF-8 file with a byte-order mark.
        if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        std::string text = Trim(line);
        if (text.empty() || text[0] == '#') continue;
        size_t eq = text.find('=');
        const SettingRow* row =
            eq == std::string::npos ? nullptr : FindSetting(Trim(text.substr(0, eq)));
        if (!row) {
            *err = path + ":" + std::to_string(number) +
                   ": expected 'name = value' with a name among " + ListOf(&SettingRow::name, ", ");
            return false;
        }
        if (!Parse(*row, Trim(text.substr(eq + 1)), out, err)) return false;
        holdsKey = holdsKey || row == FindSetting("param_key");
    }
    if (in.bad()) {
        *err = whose + " " + path + " cannot be read to its end";
        return false;
    }
    if (holdsKey) WarnIfOpen(path, warnings);
    return true;
}

bool CheckValues(const Settings& settings, std::string* err) {
    for (const SettingRow& row : SettingRows()) {
        const auto* text = std::get_if<std::string Settings::*>(&row.field);
        if (row.check == nullptr || text == nullptr || (settings.**text).empty()) continue;
        std::string problem = row.check(row, settings.**text);
        if (!problem.empty()) {
            *err = std::move(problem);
            return false;
        }
    }
    return true;
}

}  // namespace

std::string SettingsSources() {
    std::string user = UserConfigPath();
    return (user.empty() ? std::string("no user config file") : user) +
           ", the file named by ZOLVANE_CONFIG, and the variables " +
           ListOf(&SettingRow::variable, ", ");
}

bool ReadSettings(Settings* out, std::string* err, std::vector<std::string>* warnings) {
    Settings settings;
    for (const SettingRow& row : SettingRows()) {
        if (*row.defaultText != '\0' && !Parse(row, row.defaultText, &settings, err)) return false;
    }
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
    for (const SettingRow& row : SettingRows()) {
        const std::optional<std::string> value = os::GetEnv(row.variable);
        if (value && !value->empty() && !Parse(row, Trim(*value), &settings, err)) return false;
    }
    if (!CheckValues(settings, err)) return false;
    *out = std::move(settings);
    return true;
}

bool LoadSettings(Settings* out, std::string* err, std::vector<std::string>* warnings) {
    Settings settings;
    if (!ReadSettings(&settings, err, warnings)) return false;
    for (const SettingRow& row : SettingRows()) {
        const auto* text = std::get_if<std::string Settings::*>(&row.field);
        if (row.neededForToken && text != nullptr && (settings.**text).empty()) {
            *err = std::string("setting ") + row.name + " is missing; settings are read from " +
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
