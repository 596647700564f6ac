#include "settings/setting_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace {

// What other tools rely on for every row, a new one included: the variable is ZOLVANE_ and the
// name in capitals, names are unique, and the default is a value the row itself accepts.
TEST(SettingTableTest, EveryRowKeepsTheContract) {
    std::set<std::string> names;
    for (const SettingRow& row : SettingRows()) {
        SCOPED_TRACE(row.name);
        std::string variable = "ZOLVANE_";
        for (const char* c = row.name; *c != '\0'; ++c) {
            variable += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        }
        EXPECT_EQ(row.variable, variable);
        EXPECT_TRUE(names.insert(row.name).second);
        EXPECT_EQ(FindSetting(row.name), &row);
        ASSERT_NE(row.parse, nullptr);
        EXPECT_NE(std::string(row.expected), "");
        if (*row.defaultText != '\0') {
            Settings settings;
            EXPECT_TRUE(row.parse(row, row.defaultText, &settings));
        }
        // A secret or a needed setting must not be silently defaulted.
        if (row.neededForToken) {
            EXPECT_STREQ(row.defaultText, "");
        }
    }
    EXPECT_EQ(FindSetting("no_such_setting"), nullptr);
}

}  // namespace
