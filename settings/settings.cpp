#include "settings/settings.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/os/os.h"
#include "settings/config_files.h"
#include "settings/regular_file.h"
#include "settings/setting_table.h"
#include "settings/utf16_text.h"

namespace {

// The rows' names or variables in table order, for messages.
std::string ListOf(const char* SettingRow::*part, const char* separator) {
    std::string list;
    for (const SettingRow& row : SettingRows()) {
        if (!list.empty()) list += separator;
        list += row.*part;
    }
    return list;
}

bool Parse(const SettingRow& row, std::string_view text, Settings* out, SettingsError* err) {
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

// A config file that cannot be read to its end, or at all; problem says why when it is known.
SettingsError Unreadable(const std::string& whose, const std::string& path,
                         const std::string& problem) {
    if (problem.empty()) {
        return {whose + " " + path + " cannot be read to its end", "设置文件无法读取：" + path};
    }
    return {whose + " " + path + " cannot be read: " + problem,
            "设置文件无法读取：" + path + "（" + problem + "）"};
}

// The next line, whichever way it ends: LF, CR LF, or CR alone, as old Mac editors end lines
// (read by LF alone, such a file would be one line, a comment when it starts with one). False at
// the end of the text.
bool NextLine(std::istream& in, std::string* line) {
    line->clear();
    bool any = false;
    for (char c; in.get(c);) {
        any = true;
        if (c == '\n') return true;
        if (c == '\r') {
            if (in.peek() == '\n') in.get();
            return true;
        }
        line->push_back(c);
    }
    return any;
}

// A line of a file that cannot be read as a setting: where it is, never what it says (it may
// hold the parameter key).
SettingsError BadLine(const std::string& path, int number, const std::string& problem) {
    return {path + ":" + std::to_string(number) + ": " + problem,
            "设置文件有误：" + path + " 第 " + std::to_string(number) + " 行"};
}

// Reads name = value lines; *holdsKey says whether one of them set param_key.
bool ReadLines(std::istream& in, const std::string& path, const std::string& whose, Settings* out,
               SettingsError* err, bool* holdsKey) {
    std::string line;
    for (int number = 1; NextLine(in, &line); ++number) {
        // Windows editors may start a UTF-8 file with a byte-order mark.
        if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        // A NUL ends the text every later reader takes (a path ends there), so what the file
        // shows would not be what is used: no line of a settings file may hold one.
        if (line.find('\0') != std::string::npos) {
            *err = BadLine(path, number, "the line holds a NUL byte, which no setting may hold");
            return false;
        }
        const std::string_view text = TrimBlanks(line);
        if (text.empty() || text[0] == '#') continue;
        size_t eq = text.find('=');
        const SettingRow* row =
            eq == std::string::npos ? nullptr : FindSetting(TrimBlanks(text.substr(0, eq)));
        if (!row) {
            // The line itself is not shown: it may hold the parameter key under a misspelt name.
            *err = BadLine(
                path, number,
                "expected 'name = value' with a name among " + ListOf(&SettingRow::name, ", "));
            return false;
        }
        if (!Parse(*row, TrimBlanks(text.substr(eq + 1)), out, err)) return false;
        *holdsKey = *holdsKey || row == FindSetting("param_key");
    }
    if (in.bad()) {
        *err = Unreadable(whose, path, "");
        return false;
    }
    return true;
}

// ReadLines over an opened file. Windows Notepad's "Unicode" saves UTF-16 with a byte-order
// mark; such a file is read as the UTF-8 text it holds rather than refused line by line.
bool ReadFileLines(std::ifstream& in, const std::string& path, const std::string& whose,
                   Settings* out, SettingsError* err, bool* holdsKey) {
    std::string head(2, '\0');
    in.read(head.data(), 2);
    head.resize(static_cast<size_t>(in.gcount()));
    if (in.bad()) {
        *err = Unreadable(whose, path, "");
        return false;
    }
    if (!StartsWithUtf16Mark(head)) {
        in.clear();
        in.seekg(0);
        return ReadLines(in, path, whose, out, err, holdsKey);
    }
    std::string bytes = head;
    bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::string utf8;
    if (in.bad() || !Utf16ToUtf8(bytes, &utf8)) {
        *err = Unreadable(whose, path, "it starts as UTF-16 but is not well-formed UTF-16");
        return false;
    }
    std::istringstream text(utf8);
    return ReadLines(text, path, whose, out, err, holdsKey);
}

// A user's file, or the one named by ZOLVANE_CONFIG. A file that is absent is fine unless it was
// named explicitly; `whose` names where the path came from, for messages.
bool ReadConfigFile(const std::string& path, bool required, const std::string& whose, Settings* out,
                    SettingsError* err, std::vector<std::string>* warnings) {
    if (os::IsNullDevice(path)) return true;
    bool absent = false;
    std::ifstream in;
    const std::string problem = OpenConfigFile(path, &in, &absent);
    if (absent && !required) return true;
    if (!problem.empty()) {
        *err = Unreadable(whose, path, problem);
        return false;
    }
    bool holdsKey = false;
    if (!ReadFileLines(in, path, whose, out, err, &holdsKey)) return false;
    if (holdsKey) WarnIfOpen("the config file", path, os::Readers::kOwner, warnings);
    return true;
}

// The machine's file, which every user of the machine reads and none but its keeper may have
// written. One its keeper cannot vouch for, or that this user may not read (0640 root:operators
// for one who is no operator), is skipped with a warning rather than failing every user's
// settings: it is not theirs to mend, and their own sources may hold all they need. What it
// says, once read, is checked as any file's.
bool ReadSystemFile(const ConfigFiles& files, Settings* out, SettingsError* err,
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
    if (!ReadFileLines(in, target, "the system config file", out, err, &holdsKey)) return false;
    if (holdsKey) {
        WarnIfOpen("the system config file", target, os::Readers::kOwnerAndGroup, warnings);
    }
    return true;
}

// A value's name as the table has it: registry names are the same in any case.
std::string LowerAscii(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

// The machine's registry key (Windows), which every user reads and none but the administrators
// may have written: like the machine's file, one that others can change, or that this user may
// not read, is skipped with a warning. Each value is a setting, named as in the files; an empty
// one is unset, as an empty variable is. What it says is checked as a file's lines are, and a
// failure names the key and the value.
bool ReadSystemKey(const ConfigFiles& files, Settings* out, SettingsError* err,
                   std::vector<std::string>* warnings) {
    const std::string& key = files.systemKey;
    if (key.empty()) return true;
    std::vector<os::KeyValue> values;
    std::string why;
    switch (os::ReadSettingsKey(key, files.systemKeeper, &values, &why)) {
        case os::KeyRead::kMissing:
            return true;
        case os::KeyRead::kSkipped:
            if (warnings != nullptr) {
                warnings->push_back("the machine-wide settings key " + key + " is skipped: " + why);
            }
            return true;
        case os::KeyRead::kRead:
            break;
    }
    for (const os::KeyValue& value : values) {
        if (value.problem.empty() && TrimBlanks(value.text).empty()) continue;
        const std::string where = key + "\\" + value.name;
        const SettingRow* row = FindSetting(LowerAscii(value.name));
        if (row == nullptr) {
            *err = {
                where + " is no setting: expected a value named " + ListOf(&SettingRow::name, ", "),
                "设置有误：" + where};
            return false;
        }
        if (!value.problem.empty()) {
            *err = {where + " cannot serve as setting " + row->name + ": " + value.problem,
                    "设置有误：" + where + "（" + value.problem + "）"};
            return false;
        }
        if (!row->parse(*row, TrimBlanks(value.text), out)) {
            *err = {where + ": " + Malformed(*row).detail,
                    "设置有误：" + where + "（" + row->expected + "）"};
            return false;
        }
    }
    return true;
}

bool CheckValues(const Settings& settings, SettingsError* err) {
    for (const SettingRow& row : SettingRows()) {
        const auto* text = std::get_if<std::string Settings::*>(&row.field);
        if (row.check == nullptr || text == nullptr || (settings.**text).empty()) continue;
        SettingsError problem = row.check(row, settings.**text);
        if (!problem.detail.empty()) {
            *err = std::move(problem);
            return false;
        }
    }
    return true;
}

// The file named by ZOLVANE_CONFIG, which Explorer's "Copy as path" may have put in quotes.
std::optional<std::string> NamedConfigFile() {
    const std::optional<std::string> named = os::GetEnv("ZOLVANE_CONFIG");
    if (!named || named->empty()) return std::nullopt;
    return std::string(Unquoted(*named));
}

// Where a missing setting was looked for, in rising precedence, for a message box: the machine's
// key or file, the user's file, the file named by ZOLVANE_CONFIG, and the setting's variable.
std::string LookedIn(const SettingRow& row) {
    const ConfigFiles files = ProgramConfigFiles();
    std::vector<std::string> places;
    for (const std::string& place : {files.systemKey, files.system, files.user}) {
        if (!place.empty()) places.push_back(place);
    }
    const std::optional<std::string> named = NamedConfigFile();
    if (named && !os::IsNullDevice(*named)) places.push_back(*named);
    std::string out;
    for (const std::string& place : places) out += (out.empty() ? "" : "、") + place;
    return out + (out.empty() ? "" : " 和") + "变量 " + row.variable;
}

// The std::string form of the reader, for callers that show only the whole message.
template <typename Read>
bool WithDetail(std::string* err, Read read) {
    SettingsError error;
    if (read(&error)) return true;
    *err = std::move(error.detail);
    return false;
}

}  // namespace

ConfigFiles ProgramConfigFiles() {
    ConfigFiles files;
    files.systemKey = os::SystemSettingsKey();
    files.system = os::SystemConfigFile();
    std::string why;
    const std::string dir = os::UserConfigDir(&why);
    if (!dir.empty()) files.user = os::JoinPath(dir, "zolvane.conf");
    return files;
}

std::string SettingsSources() {
    const ConfigFiles files = ProgramConfigFiles();
    return (files.systemKey.empty() ? std::string() : files.systemKey + ", ") +
           (files.system.empty() ? std::string() : files.system + ", ") +
           (files.user.empty() ? std::string("no user config file") : files.user) +
           ", the file named by ZOLVANE_CONFIG, and the variables " +
           ListOf(&SettingRow::variable, ", ");
}

bool ReadSettingsFrom(const ConfigFiles& files, Settings* out, SettingsError* err,
                      std::vector<std::string>* warnings) {
    Settings settings;
    for (const SettingRow& row : SettingRows()) {
        if (*row.defaultText != '\0' && !Parse(row, row.defaultText, &settings, err)) return false;
    }
    if (!ReadSystemKey(files, &settings, err, warnings) ||
        !ReadSystemFile(files, &settings, err, warnings)) {
        return false;
    }
    if (!files.user.empty() &&
        !ReadConfigFile(files.user, false, "the config file", &settings, err, warnings)) {
        return false;
    }
    const std::optional<std::string> named = NamedConfigFile();
    if (named && !ReadConfigFile(*named, true, "the config file named by ZOLVANE_CONFIG", &settings,
                                 err, warnings)) {
        return false;
    }
    for (const SettingRow& row : SettingRows()) {
        // A variable of blanks alone is empty once trimmed, and counts as unset as an empty one
        // does: it does not put a file's value back to nothing.
        const std::optional<std::string> value = os::GetEnv(row.variable);
        const std::string_view text = value ? TrimBlanks(*value) : std::string_view();
        if (!text.empty() && !Parse(row, text, &settings, err)) return false;
    }
    if (!CheckValues(settings, err)) return false;
    *out = std::move(settings);
    return true;
}

bool ReadSettingsFrom(const ConfigFiles& files, Settings* out, std::string* err,
                      std::vector<std::string>* warnings) {
    return WithDetail(err,
                      [&](SettingsError* e) { return ReadSettingsFrom(files, out, e, warnings); });
}

bool ReadSettings(Settings* out, SettingsError* err, std::vector<std::string>* warnings) {
    return ReadSettingsFrom(ProgramConfigFiles(), out, err, warnings);
}

bool ReadSettings(Settings* out, std::string* err, std::vector<std::string>* warnings) {
    return WithDetail(err, [&](SettingsError* e) { return ReadSettings(out, e, warnings); });
}

bool LoadSettings(Settings* out, SettingsError* err, std::vector<std::string>* warnings) {
    Settings settings;
    if (!ReadSettings(&settings, err, warnings)) return false;
    for (const SettingRow& row : SettingRows()) {
        const auto* text = std::get_if<std::string Settings::*>(&row.field);
        if (row.neededForToken && text != nullptr && (settings.**text).empty()) {
            *err = {std::string("setting ") + row.name + " is missing; settings are read from " +
                        SettingsSources(),
                    std::string("设置缺失：") + row.name + "（已查找 " + LookedIn(row) + "）"};
            return false;
        }
    }
    *out = std::move(settings);
    return true;
}

bool LoadSettings(Settings* out, std::string* err, std::vector<std::string>* warnings) {
    return WithDetail(err, [&](SettingsError* e) { return LoadSettings(out, e, warnings); });
}

std::vector<std::string> SettingsWarnings() {
    Settings settings;
    SettingsError err;
    std::vector<std::string> warnings;
    ReadSettings(&settings, &err, &warnings);
    return warnings;
}
