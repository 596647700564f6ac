// The client's settings: the machine's (the registry key HKLM\SOFTWARE\Zolvane on Windows, the
// file /etc/zolvane/zolvane.conf on POSIX), the user's config file, a file named by
// ZOLVANE_CONFIG, then environment variables, in rising precedence. Read once for each upload or
// token request; never written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Settings {
    std::string record_host;  // host[:port], no scheme or path
    std::string client_id;    // 20 lower-case hex characters
    std::string param_key;    // 16 ASCII characters; a secret, never printed
    std::string upload_url;   // storage upload endpoint (https); empty: the zone's host
    std::string ca_file;      // PEM trust store used instead of the system's; empty: the system's
    // The resumable upload of large files.
    std::int64_t upload_threads = 0;       // parts in flight, 1..16
    std::int64_t resumable_threshold = 0;  // larger files go in parts; at least 4 MiB
    // Bytes per second for the whole upload, every part in flight together; 0: no limit.
    std::int64_t upload_rate_limit = 0;
    // Files in flight at once when one command uploads many, 1..64; their parts all share
    // upload_threads.
    std::int64_t upload_jobs = 0;
};
// Each setting's name, variable, default and limits are in setting_table.h; the reader starts
// from the table's defaults.

// Why the settings cannot serve. detail is the whole message, naming where settings are read
// from, for standard error and the trace; brief is one line for a message box, naming the setting
// and the file or key at fault, or for a missing setting every place it was looked for
// (设置缺失：record_host（已查找 HKLM\SOFTWARE\Zolvane、<the user's config file> 和变量
// ZOLVANE_RECORD_HOST）). Neither holds a value: one of them is the parameter key.
struct SettingsError {
    std::string detail;
    std::string brief;
};

// Reads and checks every setting. Returns false with a message for the user in *err (naming the
// setting and where settings are read from, never a secret's value) when a setting the token
// request needs is missing or any setting is malformed, or a config file or the ca_file cannot
// serve. When warnings is given, it receives a message for each config file that holds param_key
// where others than its owner can read or change it (for the machine's file: others than its
// owner and group), and one for a machine's file or key that is skipped, saying why (someone other
// than root or the administrators can change it, or this user cannot read it); the caller shows
// them.
bool LoadSettings(Settings* out, std::string* err, std::vector<std::string>* warnings = nullptr);
bool LoadSettings(Settings* out, SettingsError* err,
                  std::vector<std::string>* warnings = nullptr);

// Reads every setting and checks the form of those present, requiring none. For an upload, which
// needs only upload_url and ca_file.
bool ReadSettings(Settings* out, std::string* err, std::vector<std::string>* warnings = nullptr);
bool ReadSettings(Settings* out, SettingsError* err,
                  std::vector<std::string>* warnings = nullptr);

// The warnings LoadSettings gives, for a caller that only shows them.
std::vector<std::string> SettingsWarnings();

// Where settings are read from, for messages.
std::string SettingsSources();
