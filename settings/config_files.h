// The config files (and the machine's registry key) the reader takes settings from, below the file
// named by ZOLVANE_CONFIG and the variables. The programs read the machine's and the user's
// (ProgramConfigFiles); the reader's tests name files and keys of their own, since they cannot
// write the machine's or make it root's.
#pragma once

#include <string>
#include <vector>

#include "platform/os/os.h"
#include "settings/settings.h"

struct ConfigFiles {
    // Machine-wide, the lowest in precedence: the file (POSIX), and below it systemKey, a
    // registry key (Windows); each used only when its keeper alone can change it
    // (os::OnlyKeeperCanChange, os::ReadSettingsKey). Empty: none.
    std::string system;
    os::Keeper systemKeeper = os::Keeper::kAdministrator;
    std::string user;  // empty: none
    std::string systemKey = {};
};

// os::SystemSettingsKey() and os::SystemConfigFile(), kept by the administrator, and the user's
// zolvane.conf.
ConfigFiles ProgramConfigFiles();

// ReadSettings over the given files.
bool ReadSettingsFrom(const ConfigFiles& files, Settings* out, std::string* err,
                      std::vector<std::string>* warnings);
bool ReadSettingsFrom(const ConfigFiles& files, Settings* out, SettingsError* err,
                      std::vector<std::string>* warnings);
