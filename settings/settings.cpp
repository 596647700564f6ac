#include "settings/settings.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/os/os.h"
#include "settings/config_files.h"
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

// The warning for a file that holds the parameter key where others than those it is meant for
// (`readers`) can read or change it; `label` names the kind of file.
void WarnIfOpen(const std::string& label, const std::string& path, os::Readers readers,
                std::vector<std::string>* warnings) {
    if (warnings == nullptr) return;
    const std::optional<os::OpenToOthers> open = os::OthersCanAccess(path, readers);
    if (!open) return;
    warnings->push_back(label + " " + path + " holds param_key and others can " +
                        (open->read ? "read" : "change") + " it (mode " + open->mode +
                        "); run: " + open->fix);
}

// Opens a config file: empty, or why it cannot serve (*absent telling a missing file apart).
std::string OpenConfigFile(const std::string& path, std::ifstream* in, bool* absent) {
    std::string problem = NotARegularFile(path, absent);
    if (problem.empty() && !OpenSettingsFile(path, in)) problem = std::strerror(errno);
    return problem;
}

// Reads name = value lines; *holdsKey says whether one of them set param_key.
bool ReadLines(std::ifstream& in, const std::string& path, const std::string& whose,
               Settings* out, std::string* err, bool* holdsKey) {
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
        *holdsKey = *holdsKey || row == FindSetting("param_key");
    }
    if (in.bad()) {
        *err = whose + " " + path + " cannot be read to its end";
        return false;
    }
    return true;
}

// A user's file, or the one named by ZOLVANE_CONFIG. A file that is absent is fine unless it was
// named explicitly; `whose` names where the path came from, for messages.
bool ReadConfigFile(const std::string& path, bool required, const std::string& whose, Settings* out,
                    std::string* err, std::vector<std::string>* warnings) {
    if (os::IsNullDevice(path)) return true;
    bool absent = false;
    std::ifstream in;
    const std::string problem = OpenConfigFile(path, &in, &absent);
    if (absent && !required) return true;
    if (!problem.empty()) {
        *err = whose + " " + path + " cannot be read: " + problem;
        return false;
    }
    bool holdsKey = false;
    if (!ReadLines(in, path, whose, out, err, &holdsKey)) return false;
    if (holdsKey) WarnIfOpen("the config file", path, os::Readers::kOwner, warnings);
    return true;
}

// The machine's file, which every user of the machine reads and none but its keeper may have
// written. One its keeper cannot vouch for, or that this user may not read (0640 root:operators
// for one who is no operator), is skipped with a warning rather than failing every user's
// settings: it is not theirs to mend, and their own sources may hold all they need. What it
// says, once read, is checked as any file's.
bool ReadSystemFile(const ConfigFiles& files, Settings* out, std::string* err,
                    std::vector<std::string>* warnings) {
    const std::string& path = files.system;
    std::string why;
    if (path.empty() || os::IsNullDevice(path) ||
        os::KindOf(path, &why) == os::PathKind::kMissing) {
        return true;
    }
    std::string target;
    bool absent = false;
    std::ifstream in;
    if (os::OnlyKeeperCanChange(path, files.systemKeeper, &target, &why)) {
        why = OpenConfigFile(target, &in, &absent);
    }
    if (!why.empty()) {
        if (warnings != nullptr) {
            warnings->push_back("the system config file " + path + " is skipped: " + why);
        }
        return true;
    }
    // Read by the name that no one else can change where it leads.
    bool holdsKey = false;
    if (!ReadLines(in, target, "the system config file", out, err, &holdsKey)) return false;
    if (holdsKey) {
        WarnIfOpen("the system config file", target, os::Readers::kOwnerAndGroup, warnings);
    }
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

ConfigFiles ProgramConfigFiles() {
    ConfigFiles files;
    files.system = os::SystemConfigFile();
    std::string why;
    const std::string dir = os::UserConfigDir(&why);
    if (!dir.empty()) files.user = os::JoinPath(dir, "zolvane.conf");
    return files;
}

std::string SettingsSources() {
    const ConfigFiles files = ProgramConfigFiles();
    return (files.system.empty() ? std::string() : files.system + ", ") +
           (files.user.empty() ? std::string("no user config file") : files.user) +
           ", the file named by ZOLVANE_CONFIG, and the variables " +
           ListOf(&SettingRow::variable, ", ");
}

bool ReadSettingsFrom(const ConfigFiles& files, Settings* out, std::string* err,
                      std::vector<std::string>* warnings) {
    Settings settings;
    for (const SettingRow& row : SettingRows()) {
        if (*row.defaultText != '\0' && !Parse(row, row.defaultText, &settings, err)) return false;
    }
    if (!ReadSystemFile(files, &settings, err, warnings)) return false;
    if (!files.user.empty() &&
        !ReadConfigFile(files.user, false, "the config file", &settings, err, warnings)) {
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

bool ReadSettings(Settings* out, std::string* err, std::vector<std::string>* warnings) {
    return ReadSettingsFrom(ProgramConfigFiles(), out, err, warnings);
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
