// What users read about the settings is written by hand, apart from the table the programs
// follow: the sample settings files (the package's /etc/zolvane/zolvane.conf and the Windows
// zip's) and the man pages. These tests hold them to the table, so that a setting added to it,
// renamed or given another default cannot be left out of them.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "settings/setting_table.h"
#include "settings/settings.h"

namespace {

const char* const kSamples[] = {
    "packaging/linux/zolvane.conf",
    "packaging/windows/zolvane.conf",
};

// The client programs' pages, which take the shared settings section in place of this line.
const char* const kClientPages[] = {
    "packaging/linux/man/zolvane.1.in",
    "packaging/linux/man/zolvane-cli.1.in",
};
constexpr const char* kSettingsSection = "packaging/linux/man/settings.roff";
constexpr const char* kSettingsPlace = "@ZOLVANE_MAN_SETTINGS@";

std::string ReadSource(const std::string& relative) {
    std::ifstream in(std::string(ZOLVANE_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << relative;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A "# name = value" line: a setting that a user turns on by taking away the '#'.
struct Example {
    std::string name;
    std::string value;
    int line;
};

std::vector<Example> Examples(const std::string& text) {
    static const std::regex kExample(R"(^#[ \t]*([a-z_]+)[ \t]*=[ \t]*(.*?)[ \t]*$)");
    std::vector<Example> examples;
    int number = 0;
    for (const std::string& line : Lines(text)) {
        ++number;
        std::smatch match;
        if (std::regex_match(line, match, kExample)) {
            examples.push_back({match[1].str(), match[2].str(), number});
        }
    }
    return examples;
}

TEST(SettingsSamplesTest, EverySettingOfTheTableIsThereOnce) {
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        const std::vector<Example> examples = Examples(ReadSource(sample));
        for (const SettingRow& row : SettingRows()) {
            int count = 0;
            for (const Example& example : examples) count += example.name == row.name;
            EXPECT_EQ(count, 1) << "setting " << row.name;
        }
    }
}

TEST(SettingsSamplesTest, EveryListedNameIsASettingOfTheTable) {
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        for (const Example& example : Examples(ReadSource(sample))) {
            EXPECT_NE(FindSetting(example.name), nullptr)
                << "line " << example.line << ": " << example.name;
        }
    }
}

// Installing the package or unpacking the zip must change nothing until someone fills the file
// in: every line is a comment or blank.
TEST(SettingsSamplesTest, NothingIsSetUntilALineIsUncommented) {
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        int number = 0;
        for (const std::string& line : Lines(ReadSource(sample))) {
            ++number;
            const size_t first = line.find_first_not_of(" \t\r");
            EXPECT_TRUE(first == std::string::npos || line[first] == '#')
                << "line " << number << " is not a comment";
        }
    }
}

// An example shows the form a value takes, so the reader must take it as it stands (the key
// has none: it is a secret of each installation).
TEST(SettingsSamplesTest, EveryExampleValueIsOneTheReaderAccepts) {
    for (const char* sample : kSamples) {
        SCOPED_TRACE(sample);
        for (const Example& example : Examples(ReadSource(sample))) {
            const SettingRow* row = FindSetting(example.name);
            if (row == nullptr || example.value.empty()) continue;
            Settings settings;
            EXPECT_TRUE(row->parse(*row, example.value, &settings))
                << "line " << example.line << ": " << example.name;
        }
    }
}

// One entry of the man pages' settings section: from its ".BR name, VARIABLE" line to the next
// paragraph macro.
std::string ManEntry(const std::string& section, const SettingRow& row) {
    const std::string head = std::string(".BR ") + row.name + " \", \" " + row.variable + "\n";
    const size_t start = section.find(head);
    if (start == std::string::npos) return {};
    const size_t end = section.find("\n.TP\n", start);
    return section.substr(start, end == std::string::npos ? end : end - start);
}

TEST(SettingsManPagesTest, TheSettingsSectionGivesEveryRowItsVariableAndDefault) {
    const std::string section = ReadSource(kSettingsSection);
    for (const SettingRow& row : SettingRows()) {
        SCOPED_TRACE(row.name);
        const std::string entry = ManEntry(section, row);
        ASSERT_FALSE(entry.empty()) << "no entry for the setting and " << row.variable;
        if (*row.defaultText != '\0') {
            // The number, then the sentence's end or its size in other words.
            const std::string stated = std::string("Default: ") + row.defaultText;
            EXPECT_TRUE(entry.find(stated + ".") != std::string::npos ||
                        entry.find(stated + " (") != std::string::npos)
                << entry;
        }
    }
}

TEST(SettingsManPagesTest, EachClientPageTakesTheSectionAndListsEveryVariable) {
    for (const char* page : kClientPages) {
        SCOPED_TRACE(page);
        const std::string text = ReadSource(page);
        EXPECT_NE(text.find(std::string("\n") + kSettingsPlace + "\n"), std::string::npos);
        const size_t environment = text.find("\n.SH ENVIRONMENT\n");
        ASSERT_NE(environment, std::string::npos);
        const size_t next = text.find("\n.SH ", environment + 1);
        const std::string listed =
            text.substr(environment, next == std::string::npos ? next : next - environment);
        for (const SettingRow& row : SettingRows()) {
            EXPECT_NE(listed.find(row.variable), std::string::npos) << row.variable;
        }
    }
}

}  // namespace
