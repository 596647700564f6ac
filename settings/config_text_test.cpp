// A config file's bytes, read alike on every system (these cases run under Wine too): whatever
// ends its lines, and nothing in a line that a later reader would take for less than it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "settings/config_files.h"
#include "settings/settings.h"
#include "tests/test_base.h"

namespace {

namespace fs = std::filesystem;
using zolvane_test::Utf8;
using namespace std::string_literals;

// Little-endian with its byte-order mark, as Notepad's "Unicode" saves.
std::string Utf16(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

TEST(ConfigTextTest, EveryLineEndReadsAndANulByteIsRefusedWithItsLine) {
    zolvane_test::HermeticSettings hermetic;
    zolvane_test::TempDir dir;
    const fs::path bundle = dir.path() / "bundle.pem";
    std::ofstream(bundle) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    const struct {
        const char* name;
        std::string bytes;
        int badLine;      // 0: read, record_host and upload_threads set
        const char* why;  // part of a bad line's message
    } cases[] = {
        {"LF", "# c\nrecord_host = records.example.com\nupload_threads = 7\n", 0, ""},
        {"CR LF", "# c\r\nrecord_host = records.example.com\r\nupload_threads = 7\r\n", 0, ""},
        {"CR alone, as old Mac editors end lines",
         "# c\rrecord_host = records.example.com\rupload_threads = 7\r", 0, ""},
        {"all three, the last line unended",
         "# c\rrecord_host = records.example.com\r\n\nupload_threads = 7", 0, ""},
        {"UTF-16, CR alone",
         Utf16(u"\uFEFF# c\rrecord_host = records.example.com\rupload_threads = 7\r"), 0, ""},
        // 业 is 1A 4E in UTF-16: a reader in Windows' text mode ends the file at the 0x1A.
        {"UTF-16, 业 in a comment",
         Utf16(u"\uFEFF# 停车业务\r\nrecord_host = records.example.com\r\nupload_threads = 7\r\n"),
         0, ""},
        {"a Ctrl-Z byte in a comment",
         "# \x1A\r\nrecord_host = records.example.com\r\nupload_threads = 7\r\n", 0, ""},
        {"CR LF is one line end", "# c\r\n\r\nrecord_hots = records.example.com\r\n", 3,
         "expected 'name = value'"},
        {"CR alone is one too", "# c\r\rrecord_hots = records.example.com\r", 3,
         "expected 'name = value'"},
        {"a NUL byte in a path", "# c\nca_file = " + Utf8(bundle) + std::string(1, '\0') + "junk\n",
         2, "NUL byte"},
        {"UTF-16, a NUL in a value",
         Utf16(u"\uFEFF# c\r\nrecord_host = records.example.com\u0000junk\r\n"s), 2, "NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / "zolvane.conf";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        const ConfigFiles files{"", os::Keeper::kUser, Utf8(file)};
        Settings s;
        SettingsError err;
        const bool read = ReadSettingsFrom(files, &s, &err, nullptr);
        if (c.badLine == 0) {
            EXPECT_TRUE(read) << err.detail;
            EXPECT_EQ(s.record_host, "records.example.com");
            EXPECT_EQ(s.upload_threads, 7);
            continue;
        }
        EXPECT_FALSE(read) << "ca_file " << s.ca_file.size() << " bytes, record_host "
                           << s.record_host.size() << " bytes";
        if (read) continue;
        const std::string where = Utf8(file) + ":" + std::to_string(c.badLine) + ": ";
        EXPECT_EQ(err.detail.rfind(where, 0), 0u) << err.detail;
        EXPECT_NE(err.detail.find(c.why), std::string::npos) << err.detail;
        EXPECT_EQ(err.detail.find("junk"), std::string::npos) << "no value is shown";
        EXPECT_EQ(err.brief,
                  "设置文件有误：" + Utf8(file) + " 第 " + std::to_string(c.badLine) + " 行");
    }
}

}  // namespace
