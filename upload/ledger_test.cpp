// The ledger of stored files: what it finds again, what it ignores, when it compacts, whose it
// must be, and that appenders at once lose nothing.
#include "upload/ledger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/os.h"
#include "tests/test_base.h"

namespace fs = std::filesystem;

namespace {

using zolvane_test::FileBytes;
using zolvane_test::Utf8;

const char kHost[] = "https://up-z2.qiniup.com";

// A ledger in a folder the ledger makes (private), under a temporary one.
class LedgerTest : public ::testing::Test {
protected:
    std::string Dir() const { return Utf8(temp_.path() / "zolvane"); }
    fs::path File() const { return temp_.path() / "zolvane" / "ledger"; }

    void Open(Ledger* ledger) {
        std::string why;
        ASSERT_TRUE(ledger->Open(Dir(), &why)) << why;
    }

    // A ledger file of these bytes, private, in a private folder.
    void Write(const std::string& bytes) {
        std::string why;
        ASSERT_TRUE(os::MakePrivateDirs(Dir(), &why)) << why;
        ASSERT_TRUE(os::WriteFileAtomically(Utf8(File()), bytes, &why)) << why;
    }

    static void Append(Ledger* ledger, const LedgerEntry& entry) {
        std::string why;
        ASSERT_TRUE(ledger->Append(entry, &why)) << why;
    }

    static std::vector<std::string> Lines(const std::string& bytes) {
        std::vector<std::string> lines;
        std::size_t at = 0;
        for (std::size_t end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1) {
            lines.push_back(bytes.substr(at, end - at));
        }
        if (at < bytes.size()) lines.push_back(bytes.substr(at));
        return lines;
    }

    zolvane_test::TempDir temp_;
};

std::string Line(const std::string& key, std::int64_t size, std::int64_t mtime_ns) {
    return nlohmann::json{{"host", kHost},
                          {"key", key},
                          {"size", size},
                          {"mtime_ns", mtime_ns},
                          {"etag", "FhBUanCE3tfRrxA6iVUKBKyZQ9nh"}}
        .dump();
}

TEST_F(LedgerTest, WhatWasAppendedIsFoundAgainAfterReopening) {
    const LedgerEntry entries[] = {
        {kHost, "lot12345/2026-12-15/in/a.jpg", 262144, 1765800000123456789, "FhBUanCE3t"},
        // 中文.jpg in UTF-8, and the same name in code page 936 (no UTF-8), which goes as Base64.
        {kHost, "lot/\xE4\xB8\xAD\xE6\x96\x87.jpg", 1, 2, "Fa"},
        {kHost, "lot/\xD6\xD0\xCE\xC4.jpg", 3, 4, "Fb"},
        // A host as typed in Latin-1, an empty key, bytes that stop half-way through a character.
        {"https://h\xF6st.example", "", 0, 0, "Fc"},
        {kHost, "cut\xE4\xB8", 5, -6, "Fd"},
    };
    {
        Ledger ledger;
        ASSERT_NO_FATAL_FAILURE(Open(&ledger));
        EXPECT_EQ(ledger.size(), 0u);
        EXPECT_EQ(ledger.path(), Utf8(File()));
        for (const LedgerEntry& e : entries) {
            ASSERT_NO_FATAL_FAILURE(Append(&ledger, e));
            EXPECT_TRUE(ledger.Has(e.host, e.key, e.size, e.mtime_ns)) << e.key;
        }
    }
    // Every line is JSON (bytes that are not UTF-8 went as Base64), and names no raw key.
    const std::string bytes = FileBytes(File());
    for (const std::string& line : Lines(bytes)) {
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    }
    EXPECT_EQ(bytes.find("\xD6\xD0"), std::string::npos);

    Ledger again;
    ASSERT_NO_FATAL_FAILURE(Open(&again));
    EXPECT_EQ(again.size(), std::size(entries));
    for (const LedgerEntry& e : entries) {
        EXPECT_TRUE(again.Has(e.host, e.key, e.size, e.mtime_ns)) << e.key;
    }
}

TEST_F(LedgerTest, OnlyTheSameHostKeySizeAndTimeOfTheNewestLineMatch) {
    {
        Ledger ledger;
        ASSERT_NO_FATAL_FAILURE(Open(&ledger));
        ASSERT_NO_FATAL_FAILURE(Append(&ledger, {kHost, "abc", 10, 100, "F1"}));
        ASSERT_NO_FATAL_FAILURE(Append(&ledger, {kHost, "k", 10, 100, "F2"}));
        // The file was touched and sent again: its newer line is what counts.
        ASSERT_NO_FATAL_FAILURE(Append(&ledger, {kHost, "k", 20, 200, "F3"}));
        EXPECT_EQ(ledger.size(), 2u);
    }
    const struct {
        const char* name;
        std::string host;
        std::string key;
        std::int64_t size;
        std::int64_t mtime_ns;
        bool has;
    } cases[] = {
        {"the newest line", kHost, "k", 20, 200, true},
        {"an older line", kHost, "k", 10, 100, false},
        {"another host", "https://up-z0.qiniup.com", "k", 20, 200, false},
        {"another size", kHost, "k", 21, 200, false},
        {"another time", kHost, "k", 20, 201, false},
        {"another key", kHost, "K", 20, 200, false},
        // Host and key are told apart where one ends and the other starts.
        {"the key's start moved into the host", std::string(kHost) + "a", "bc", 10, 100, false},
        {"an untouched file", kHost, "abc", 10, 100, true},
    };
    Ledger ledger;
    ASSERT_NO_FATAL_FAILURE(Open(&ledger));
    for (const auto& c : cases) {
        EXPECT_EQ(ledger.Has(c.host, c.key, c.size, c.mtime_ns), c.has) << c.name;
    }
}

// A crash or a full disk leaves the last line cut short: it is not taken, and the next line starts
// a line of its own, so that neither it nor the lines after it are lost.
TEST_F(LedgerTest, ATornLastLineIsIgnoredAndTheNextLineStartsAfreshLine) {
    const std::string whole = Line("a", 1, 1);
    const struct {
        const char* name;
        std::string torn;
        bool taken_once_ended;  // whole JSON: once the next line ends it, it reads as any other
    } cases[] = {
        {"cut inside the JSON", Line("b", 2, 2).substr(0, 30), false},
        {"cut before its newline", Line("b", 2, 2), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Write(whole + "\n" + c.torn));
        {
            Ledger ledger;
            ASSERT_NO_FATAL_FAILURE(Open(&ledger));
            EXPECT_EQ(ledger.size(), 1u);
            EXPECT_TRUE(ledger.Has(kHost, "a", 1, 1));
            EXPECT_FALSE(ledger.Has(kHost, "b", 2, 2));
            ASSERT_NO_FATAL_FAILURE(Append(&ledger, {kHost, "c", 3, 3, "F"}));
            ASSERT_NO_FATAL_FAILURE(Append(&ledger, {kHost, "d", 4, 4, "F"}));
        }
        const std::vector<std::string> lines = Lines(FileBytes(File()));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[1], c.torn);
        EXPECT_TRUE(nlohmann::json::accept(lines[2])) << lines[2];
        Ledger again;
        ASSERT_NO_FATAL_FAILURE(Open(&again));
        EXPECT_EQ(again.size(), c.taken_once_ended ? 4u : 3u);
        EXPECT_EQ(again.Has(kHost, "b", 2, 2), c.taken_once_ended);
        EXPECT_TRUE(again.Has(kHost, "c", 3, 3));
        EXPECT_TRUE(again.Has(kHost, "d", 4, 4));
    }
}

TEST_F(LedgerTest, ALineThatCannotBeReadCostsThatLineAlone) {
    const std::string garbage[] = {
        "not json at all",
        R"([1,2,3])",
        R"({"host":"h","key":"b","size":-1,"mtime_ns":2,"etag":"F"})",
        R"({"host":"h","key":"b","size":"2","mtime_ns":2,"etag":"F"})",
        R"({"host":"h","key":"b","size":18446744073709551615,"mtime_ns":2,"etag":"F"})",
        R"({"host":"h","key":"b","size":2,"mtime_ns":2})",
        R"({"host":"h","key":"b","key64":"Yg==","size":2,"mtime_ns":2,"etag":"F"})",
        R"({"host":"h","key64":"not base64!","size":2,"mtime_ns":2,"etag":"F"})",
        "{\"host\":\"h\",\"key\":\"\xD6\xD0\",\"size\":2,\"mtime_ns\":2,\"etag\":\"F\"}",
        // Longer than any line of ours, and than the pieces the ledger is read in.
        std::string(3u << 20, 'x'),
    };
    for (const std::string& bad : garbage) {
        SCOPED_TRACE(bad.substr(0, 100));
        ASSERT_NO_FATAL_FAILURE(
            Write(Line("a", 1, 1) + "\n" + bad + "\n" + Line("c", 3, 3) + "\n"));
        Ledger ledger;
        ASSERT_NO_FATAL_FAILURE(Open(&ledger));
        EXPECT_EQ(ledger.size(), 2u);
        EXPECT_TRUE(ledger.Has(kHost, "a", 1, 1));
        EXPECT_TRUE(ledger.Has(kHost, "c", 3, 3));
    }
}

// Opening rewrites the ledger once it holds more than twice its live entries and 1000 lines more,
// keeping the newest line of each host and key: a ledger that many runs append to stays the size
// of what it lists.
TEST_F(LedgerTest, ALedgerPastItsBoundIsCompactedToItsLiveEntries) {
    // Enough files that the ledger is read, and copied, in several pieces.
    constexpr int kLive = 3000;
    const struct {
        const char* name;
        std::size_t lines;  // the bound is 2 * 3000 + 1000 = 7000
        bool compacted;
    } cases[] = {
        {"at the bound", 7000, false},
        {"one line past it", 7001, true},
        {"far past it", 12000, true},
    };
    auto key = [](int i) { return "lot12345/2026-12-15/in/IMG_" + std::to_string(i) + ".jpg"; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Older lines of the files, a garbage line, then the newest of each (file i: size i).
        std::string bytes = "garbage\n";
        for (std::size_t i = 0; i + kLive + 1 < c.lines; ++i) {
            bytes +=
                Line(key(static_cast<int>(i % kLive)), 1000000 + static_cast<std::int64_t>(i), 7) +
                "\n";
        }
        for (int i = 0; i < kLive; ++i) bytes += Line(key(i), i, 7) + "\n";
        ASSERT_EQ(Lines(bytes).size(), c.lines);
        ASSERT_NO_FATAL_FAILURE(Write(bytes));
        Ledger ledger;
        ASSERT_NO_FATAL_FAILURE(Open(&ledger));
        EXPECT_EQ(ledger.size(), static_cast<std::size_t>(kLive));
        for (int i = 0; i < kLive; ++i) ASSERT_TRUE(ledger.Has(kHost, key(i), i, 7)) << key(i);
        const std::vector<std::string> lines = Lines(FileBytes(File()));
        if (!c.compacted) {
            EXPECT_EQ(lines.size(), c.lines);
            continue;
        }
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLive));
        for (int i = 0; i < kLive; ++i) {
            ASSERT_EQ(lines[static_cast<std::size_t>(i)], Line(key(i), i, 7));
        }
        EXPECT_EQ(os::OthersCanAccess(Utf8(File())), std::nullopt);
        // Lines appended after it go on as before.
        ASSERT_NO_FATAL_FAILURE(Append(&ledger, {kHost, "new", 1, 1, "F"}));
        Ledger again;
        ASSERT_NO_FATAL_FAILURE(Open(&again));
        EXPECT_EQ(again.size(), static_cast<std::size_t>(kLive + 1));
    }
}

// Another user who can change the ledger or its folder could make a run skip files it never
// stored: neither is used, and the message names it and the command that makes it private.
TEST_F(LedgerTest, ALedgerOrFolderOthersCanChangeIsRefused) {
    const struct {
        const char* name;
        bool folder;
    } cases[] = {{"the ledger", false}, {"its folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zolvane_test::TempDir temp;
        const fs::path dir = temp.path() / "zolvane";
        {
            Ledger ledger;
            std::string why;
            ASSERT_TRUE(ledger.Open(Utf8(dir), &why)) << why;
            ASSERT_TRUE(ledger.Append({kHost, "k", 1, 1, "F"}, &why)) << why;
        }
        const fs::path opened = c.folder ? dir : dir / "ledger";
        ASSERT_NO_FATAL_FAILURE(zolvane_test::LetOthersWrite(opened));
        Ledger ledger;
        std::string why;
        EXPECT_FALSE(ledger.Open(Utf8(dir), &why));
        EXPECT_NE(why.find(Utf8(opened) + " is not used"), std::string::npos) << why;
        EXPECT_NE(why.find(os::MakePrivateCommand(Utf8(opened), c.folder)), std::string::npos)
            << why;
        EXPECT_FALSE(ledger.Has(kHost, "k", 1, 1));
        EXPECT_FALSE(ledger.Append({kHost, "k2", 1, 1, "F"}, &why));
    }
}

// Several upload threads append at once, and another process (a second ledger on the same file)
// too: every line arrives whole.
TEST_F(LedgerTest, AppendsAtOnceLoseNoLine) {
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    Ledger ledgers[2];
    for (Ledger& ledger : ledgers) ASSERT_NO_FATAL_FAILURE(Open(&ledger));
    std::vector<std::thread> threads;
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Ledger& ledger = ledgers[t % 2];
            for (int i = 0; i < kEach; ++i) {
                const std::string key = "lot/" + std::to_string(t) + "/" + std::to_string(i) +
                                        std::string(static_cast<std::size_t>(i % 50), 'x');
                std::string why;
                if (!ledger.Append({kHost, key, i, t, "F"}, &why)) failures[t] = why;
                if (!ledger.Has(kHost, key, i, t)) failures[t] = "not found: " + key;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    const std::vector<std::string> lines = Lines(FileBytes(File()));
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
    for (const std::string& line : lines) ASSERT_TRUE(nlohmann::json::accept(line)) << line;
    Ledger again;
    ASSERT_NO_FATAL_FAILURE(Open(&again));
    EXPECT_EQ(again.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
