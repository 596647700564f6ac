// The one table of the client's settings: each row names a setting and its variable, says how
// its text becomes a value, and gives its default and limits. The reader, its messages and
// zolvane-cli's help are all built from it, so a new setting is a row here and a field in
// Settings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "settings/settings.h"

struct SettingRow {
    const char* name;      // as config files write it: name = value
    const char* variable;  // the environment variable
    std::variant<std::string Settings::*, std::int64_t Settings::*> field;
    // Stores the value the text gives, as each source is read; false when the text gives none
    // (the message is the caller's: Malformed).
    bool (*parse)(const SettingRow& row, std::string_view text, Settings* out);
    // Checked once every source has been read, for a value that is not empty: why the value
    // cannot serve, else an empty error. Null: parse checked all there is.
    SettingsError (*check)(const SettingRow& row, const std::string& value);
    const char* defaultText;  // parsed before any source is read; empty: no default
    std::int64_t min;         // a number's limits
    std::int64_t max;
    const char* expected;  // a well-formed value in words, for messages
    bool neededForToken;   // the token request cannot go without it
};

std::span<const SettingRow> SettingRows();
// Null for a name no row has.
const SettingRow* FindSetting(std::string_view name);

// A rate as upload_rate_limit, its variable and zolvane-cli's --limit-rate write it: digits,
// optionally followed by K or M in either case (x1024, x1048576), with blanks around it ignored,
// as around any setting's value; "" (or blanks alone) is 0, no limit. False for anything else (a
// sign, a fraction, a blank inside, another suffix) and for a rate past INT64_MAX bytes per
// second.
bool ParseByteRate(std::string_view text, std::int64_t* bytesPerSecond);

// Text without the blanks around it (spaces, tabs, line ends): a value as a config file line, a
// variable or a command-line option gives it.
std::string_view TrimBlanks(std::string_view text);

// "setting NAME is malformed: expected ...; settings are read from ...", and in brief
// "设置有误：NAME（expected）": never the value, which may be the parameter key.
SettingsError Malformed(const SettingRow& row);

// A path as Explorer's "Copy as path" gives it, in double quotes: the text between them. A quote
// anywhere else stays, for the system to refuse as part of a name.
std::string_view Unquoted(std::string_view path);
