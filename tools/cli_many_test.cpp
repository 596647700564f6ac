// zolvane-cli upload --prefix: many files in one command, against the in-process sandbox.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/cli_test_support.h"

namespace {

namespace fs = std::filesystem;
using cli_test::CliActing;
using cli_test::CliInterrupted;
using cli_test::CliOnTerminal;
using cli_test::ReadAll;
using cli_test::RecordedPartNumbers;
using cli_test::RecordedParts;

class CliManyTest : public cli_test::CliSuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CliSuite::SetUp());
        // A state folder of the test's own: its ledger and resume records start empty.
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        state_ = SuiteDir() / ("state-" + name);
        stateHome_.emplace("XDG_STATE_HOME", state_.string());
        root_ = SuiteDir() / ("files-" + name);
        fs::create_directories(root_);
        server().ResetStoragePeak();
    }

    // Writes content at root/relative, making its folders.
    std::string Put(const std::string& relative, const std::string& content) {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    fs::path Ledger() const { return state_ / "zolvane" / "ledger"; }

    std::size_t FormUploads() const { return server().StorageUploads().size(); }

    // The keys the success lines name, and the files they name for each.
    static std::map<std::string, std::string> Stored(const std::string& out) {
        std::map<std::string, std::string> stored;
        const std::regex line(R"(Upload File (.*) To (.*): success\.)");
        std::istringstream lines(out);
        for (std::string l; std::getline(lines, l);) {
            std::smatch m;
            if (std::regex_match(l, m, line)) stored[m[2]] = m[1];
        }
        return stored;
    }

    // The last line, which sums the command up.
    static std::string Summary(const std::string& out) {
        const std::size_t end = out.size() > 0 ? out.size() - 1 : 0;
        const std::size_t newline = out.rfind('\n', end > 0 ? end - 1 : 0);
        return newline == std::string::npos || end == 0 ? out : out.substr(newline + 1);
    }

    fs::path state_;
    fs::path root_;
    std::optional<zolvane_test::ScopedEnv> stateHome_;
};

// PREFIX plus the name under the folder, '/' between names; a file given itself by its base
// name; no separator added after the prefix.
TEST_F(CliManyTest, KeysArePrefixPlusTheNameBelowTheFolder) {
    const std::string a = Put("captures/in/a.jpg", "a");
    const std::string b = Put("captures/in/深圳/车牌.jpg", "车牌");
    const std::string c = Put("captures/out/2026/12/c.jpg", "ccc");
    const std::string d = Put("captures/d.jpg", "");
    const std::string single = Put("elsewhere/single.bin", "single");
    const std::string e = Put("flat/e.txt", "e");
    const struct {
        std::vector<std::string> operands;
        std::string prefix;
        std::map<std::string, std::string> keys;  // key: file
    } cases[] = {
        {{(root_ / "captures").string(), single},
         "lot12345/2026-12-15/",
         {{"lot12345/2026-12-15/in/a.jpg", a},
          {"lot12345/2026-12-15/in/深圳/车牌.jpg", b},
          {"lot12345/2026-12-15/out/2026/12/c.jpg", c},
          {"lot12345/2026-12-15/d.jpg", d},
          {"lot12345/2026-12-15/single.bin", single}}},
        {{(root_ / "flat").string() + "/"}, "", {{"e.txt", e}}},
        {{(root_ / "flat").string()}, "keys-flat-", {{"keys-flat-e.txt", e}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"upload", "--prefix", c.prefix};
        args.insert(args.end(), c.operands.begin(), c.operands.end());
        ProcessResult r = Cli(args);
        ASSERT_EQ(r.status, 0) << c.prefix << ": " << r.out << r.err;
        EXPECT_EQ(Stored(r.out), c.keys) << r.out;
        for (const auto& [key, file] : c.keys) {
            std::string stored;
            ASSERT_TRUE(server().ReadObject(key, &stored)) << key;
            EXPECT_EQ(stored, zolvane_test::FileBytes(file)) << key;
        }
        EXPECT_EQ(Summary(r.out), "stored " + std::to_string(c.keys.size()) +
                                      (c.keys.size() == 1 ? " file" : " files") +
                                      " (0.0 MiB), skipped 0, failed 0\n");
        // The ledger of the first case would skip the same files: a clean one for each.
        fs::remove(Ledger());
    }
}

// Links, FIFOs and sockets are named and passed over, never opened (a FIFO with no writer would
// hold the command up for good); a name that is no text in the locale, and a key an earlier file
// took, fail those files alone.
TEST_F(CliManyTest, WhatIsNotARegularFileIsSkippedAndAKeyGoesOnce) {
    Put("tree/good.jpg", "good");
    Put("tree/sub/inner.jpg", "inner");
    Put("target/x.jpg", "x");
    fs::create_symlink(root_ / "target" / "x.jpg", root_ / "tree" / "link.jpg");
    fs::create_directory_symlink(root_ / "target", root_ / "tree" / "linked-folder");
    ASSERT_EQ(mkfifo((root_ / "tree" / "fifo").c_str(), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (root_ / "tree" / "sock").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Not UTF-8, the test's locale: the storage client refuses such a key before sending.
    Put("tree/bad\xff.jpg", "bad");
    // Stored under the same key as tree/good.jpg, given after the folder.
    const std::string again = Put("other/good.jpg", "other content");

    ProcessResult r = Cli({"upload", "--jobs", "1", "--prefix", "skip/",
                           (root_ / "tree").string(), again});
    close(sock);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    const std::map<std::string, std::string> stored = Stored(r.out);
    EXPECT_EQ(stored.size(), 2u) << r.out;
    EXPECT_EQ(stored.count("skip/good.jpg"), 1u);
    EXPECT_EQ(stored.count("skip/sub/inner.jpg"), 1u);
    for (const std::string& line :
         {"skipped " + (root_ / "tree" / "link.jpg").string() + ": a symbolic link, not followed",
          "skipped " + (root_ / "tree" / "linked-folder").string() +
              ": a symbolic link, not followed",
          "skipped " + (root_ / "tree" / "fifo").string() + ": a FIFO",
          "skipped " + socketPath + ": a socket",
          "failed: " + again + " to skip/good.jpg: an earlier file of this command goes to this key"}) {
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    }
    EXPECT_NE(r.err.find("bad\\xff.jpg"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("skip/x.jpg"), std::string::npos) << "a link was followed: " << r.err;
    std::string content;
    ASSERT_TRUE(server().ReadObject("skip/good.jpg", &content));
    EXPECT_EQ(content, "good");
    EXPECT_EQ(Summary(r.out),
              "stored 2 files (0.0 MiB), skipped 4 (0 stored before, 4 not regular files), "
              "failed 2\n");
}

// A file or folder the walk listed, swapped for a link while an earlier file is being sent, is
// refused when its turn comes: what the link leads to is never sent.
TEST_F(CliManyTest, WhatBecameALinkAfterTheWalkListedItIsNotFollowed) {
    const struct {
        const char* name;
        const char* below;  // the folder walked holds in/a.jpg and in/b.jpg
        const char* swapped;
        const char* reason;
    } cases[] = {
        {"file", "in/", "", "it has become a symbolic link, which is not followed"},
        {"folder", "", "in",
         "the folder in on its way has become a symbolic link, which is not followed"},
    };
    sandbox::StorageFault slow;
    slow.enabled = true;
    slow.latency = std::chrono::milliseconds(1500);
    server().SetStorageFault(slow);
    zolvane_test::ScopedEnv threads("ZOLVANE_UPLOAD_THREADS", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string walked = std::string("race-") + c.name;
        const std::string outside = std::string("outside-") + c.name;
        Put(walked + "/in/a.jpg", "a");
        Put(walked + "/in/b.jpg", "b");
        Put(outside + "/in/a.jpg", "secret");
        Put(outside + "/in/b.jpg", "secret");
        server().ResetStoragePeak();
        const fs::path folder = root_ / walked;
        ProcessResult r = CliActing(
            {"upload", "--jobs", "1", "--prefix", walked + "/", folder.string()}, root_,
            [&] { return server().StoragePeakInFlight() >= 1; },
            [&] {
                // The first file is open and on its way; the walk listed the second long ago.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                if (std::string(c.swapped).empty()) {
                    for (const char* name : {"a.jpg", "b.jpg"}) {
                        fs::remove(folder / "in" / name);
                        fs::create_symlink(root_ / outside / "in" / name, folder / "in" / name);
                    }
                } else {
                    fs::rename(folder / c.swapped, root_ / (walked + "-moved"));
                    fs::create_directory_symlink(root_ / outside / c.swapped, folder / c.swapped);
                }
            });
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        const std::map<std::string, std::string> stored = Stored(r.out);
        ASSERT_EQ(stored.size(), 1u) << r.out << r.err;
        const std::string first = stored.begin()->first;
        const std::string second = first == walked + "/in/a.jpg" ? "b.jpg" : "a.jpg";
        std::string content;
        ASSERT_TRUE(server().ReadObject(first, &content));
        EXPECT_EQ(content, first.substr(first.size() - 5, 1));
        EXPECT_FALSE(server().ReadObject(walked + "/in/" + second, &content)) << content;
        const std::string path = (folder / "in" / second).string();
        EXPECT_NE(r.err.find("failed: " + path + " to " + walked + "/in/" + second +
                             ": cannot read local file \"" + path + "\": " + c.reason),
                  std::string::npos)
            << r.err;
    }
    server().SetStorageFault({});
}

// However many files go at once, and however many parts each, the connections to storage in
// flight never pass upload_threads; with answers 200 ms away they do reach it.
TEST_F(CliManyTest, FilesAndPartsInFlightStayWithinUploadThreads) {
    for (int i = 0; i < 10; ++i) Put("budget/small-" + std::to_string(i), std::string(1000, 's'));
    Put("budget/large", zolvane_test::Content(9 << 20, 5));
    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.latency = std::chrono::milliseconds(200);
    for (const char* threads : {"1", "3"}) {
        fs::remove(Ledger());
        zolvane_test::ScopedEnv budget("ZOLVANE_UPLOAD_THREADS", threads);
        zolvane_test::ScopedEnv threshold("ZOLVANE_RESUMABLE_THRESHOLD", std::to_string(4 << 20));
        server().SetStorageFault(fault);
        server().ResetStoragePeak();
        ProcessResult r = Cli({"upload", "--jobs", "4", "--all", "--prefix",
                               std::string("budget-") + threads + "/", (root_ / "budget").string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(Stored(r.out).size(), 11u);
        EXPECT_EQ(server().StoragePeakInFlight(), static_cast<std::size_t>(std::stoi(threads)))
            << "upload_threads " << threads;
    }
}

// One token serves every file; storage's refusal of it (401) fetches one new token for the
// command and tries that file once more; a second refusal fails that file alone.
TEST_F(CliManyTest, ARefusedTokenIsRenewedOnceForTheFile) {
    for (int i = 0; i < 4; ++i) Put("token/f" + std::to_string(i), "f" + std::to_string(i));
    const struct {
        int refusals;
        int status;
        std::size_t stored;
    } cases[] = {
        {0, 0, 4},
        {1, 0, 4},
        {2, 2, 3},
    };
    for (const auto& c : cases) {
        fs::remove(Ledger());
        sandbox::StorageFault fault;
        fault.enabled = c.refusals > 0;
        fault.status = 401;
        fault.error = "expired token";
        fault.times = c.refusals;
        server().SetStorageFault(fault);
        const std::size_t tokensBefore = server().RecordRequests().size();
        ProcessResult r = Cli({"upload", "--jobs", "1", "--prefix",
                               "token-" + std::to_string(c.refusals) + "/",
                               (root_ / "token").string()});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(Stored(r.out).size(), c.stored) << r.out;
        EXPECT_EQ(server().RecordRequests().size() - tokensBefore, c.refusals > 0 ? 2u : 1u)
            << c.refusals << " refusals";
    }
}

// Tokens that really expire while the command runs: each expiry costs one new token.
TEST_F(CliManyTest, AnExpiredTokenIsRenewedWhileTheCommandRuns) {
    for (int i = 0; i < 5; ++i) Put("expiry/f" + std::to_string(i), "f" + std::to_string(i));
    server().SetTokenLifetime(1);
    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.latency = std::chrono::milliseconds(900);
    server().SetStorageFault(fault);
    const std::size_t tokensBefore = server().RecordRequests().size();
    ProcessResult r =
        Cli({"upload", "--jobs", "1", "--prefix", "expiry/", (root_ / "expiry").string()});
    server().SetTokenLifetime(3600);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Stored(r.out).size(), 5u) << r.out;
    EXPECT_GE(server().RecordRequests().size() - tokensBefore, 2u);
}

// The ledger: a second run sends nothing, a touched file goes again, a torn last line costs
// nothing, --all sends everything, and a ledger others can change is not used at all.
TEST_F(CliManyTest, TheLedgerSendsOnlyWhatIsNew) {
    const std::string dir = (root_ / "ledger").string();
    for (int i = 0; i < 5; ++i) Put("ledger/f" + std::to_string(i), "content " + std::to_string(i));
    const std::vector<std::string> command{"upload", "--prefix", "ledger/", dir};
    ProcessResult r = Cli(command);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(Stored(r.out).size(), 5u);

    std::size_t before = FormUploads();
    r = Cli(command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FormUploads(), before) << "a rerun sent files again";
    EXPECT_EQ(Summary(r.out), "stored 0 files (0.0 MiB), skipped 5, failed 0\n");

    // Same size and content, a new time: sent again (and stored again, being the same).
    const fs::path touched = root_ / "ledger" / "f2";
    fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::seconds(10));
    before = FormUploads();
    r = Cli(command);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(FormUploads() - before, 1u);
    EXPECT_EQ(Stored(r.out), (std::map<std::string, std::string>{{"ledger/f2", touched.string()}}));

    // A crash mid-line leaves a torn last line: it is ignored, and the next line starts afresh.
    std::ofstream(Ledger(), std::ios::app | std::ios::binary) << "{\"host\":\"https://tor";
    before = FormUploads();
    r = Cli(command);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(FormUploads(), before);
    r = Cli({"upload", "--all", "--prefix", "ledger/", dir});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(FormUploads() - before, 5u);
    r = Cli(command);
    EXPECT_EQ(FormUploads() - before, 5u) << "the line after a torn one was lost";

    for (const fs::path& shared : {Ledger(), Ledger().parent_path()}) {
        const fs::perms was = fs::status(shared).permissions();
        fs::permissions(shared, fs::perms::others_write, fs::perm_options::add);
        before = FormUploads();
        r = Cli(command);
        fs::permissions(shared, was);
        EXPECT_EQ(r.status, 2) << shared << ": " << r.out << r.err;
        EXPECT_NE(r.err.find(shared.string()), std::string::npos) << r.err;
        EXPECT_EQ(FormUploads(), before);
        EXPECT_EQ(r.out, "");
    }
}

// Ctrl-C in the middle of a large file among small ones: 130, then the same command stores the
// rest, sending neither the small files stored before nor the large file's stored parts.
TEST_F(CliManyTest, CtrlCThenTheSameCommandGoesOnWhereItStopped) {
    const std::string large = zolvane_test::Content(16 << 20, 9);
    Put("mixed/large.bin", large);
    for (int i = 0; i < 12; ++i) Put("mixed/small-" + std::to_string(i), std::string(2000, 'a' + i));
    zolvane_test::ScopedEnv threads("ZOLVANE_UPLOAD_THREADS", "2");
    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.rate = 2 << 20;
    server().SetStorageFault(fault);
    const std::vector<std::string> command{"upload", "--prefix", "mixed/",
                                           (root_ / "mixed").string()};
    ProcessResult r = CliInterrupted(command, root_,
                                     [&] { return RecordedParts(state_) >= 1; });
    ASSERT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_NE(r.err.find("interrupted; run the same command again to resume\n"), std::string::npos);
    const std::size_t storedFirst = Stored(r.out).size();
    EXPECT_EQ(Stored(r.out).count("mixed/large.bin"), 0u);
    const std::set<int> keptParts = RecordedPartNumbers(state_);
    ASSERT_GE(keptParts.size(), 1u);

    server().SetStorageFault({});
    const std::size_t formsBefore = FormUploads();
    const std::size_t multipartBefore = server().MultipartRequests().size();
    r = Cli(command);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Stored(r.out).size(), 13 - storedFirst) << r.out;
    EXPECT_EQ(FormUploads() - formsBefore, 12 - storedFirst);
    // A part the interrupted run had in flight may be logged late, as if sent now; a part the
    // record kept must not be sent again.
    const auto seen = server().MultipartRequests();
    for (std::size_t i = multipartBefore; i < seen.size(); ++i) {
        if (seen[i].kind != "part") continue;
        EXPECT_EQ(keptParts.count(seen[i].part_number), 0u) << "part " << seen[i].part_number;
    }
    std::string stored;
    ASSERT_TRUE(server().ReadObject("mixed/large.bin", &stored));
    EXPECT_TRUE(stored == large);
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(server().ReadObject("mixed/small-" + std::to_string(i), &stored));
        EXPECT_EQ(stored, std::string(2000, 'a' + i));
    }
}

// A file that fails (missing; other content already under its key) is named with its reason; the
// others are stored and the command ends with 2.
TEST_F(CliManyTest, OneFailingFileAmongGoodOnesGivesTwo) {
    const std::string taken = Put("fail/taken.jpg", "first content");
    ProcessResult r = Cli({"upload", "--prefix", "fail/", taken});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Put("fail/taken.jpg", "other content");
    for (int i = 0; i < 3; ++i) Put("fail/good-" + std::to_string(i), "good");
    const std::string missing = (root_ / "no-such-file.jpg").string();

    r = Cli({"upload", "--prefix", "fail/", (root_ / "fail").string(), missing});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(Stored(r.out).size(), 3u) << r.out;
    EXPECT_NE(r.out.find("Upload File " + taken + " To fail/taken.jpg: error."), std::string::npos);
    EXPECT_NE(r.err.find("failed: " + taken +
                         " to fail/taken.jpg: storage already holds other content under this key"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("failed: " + missing + " to fail/no-such-file.jpg: no such file or folder"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Summary(r.out), "stored 3 files (0.0 MiB), skipped 0, failed 2\n");
}

// On a terminal, one line counts the files done of those found, with bytes and speed.
TEST_F(CliManyTest, TheProgressLineCountsFiles) {
    for (int i = 0; i < 3; ++i) Put("shown/f" + std::to_string(i), std::string(100000, 'p'));
    ProcessResult r =
        CliOnTerminal({"upload", "--prefix", "shown/", (root_ / "shown").string()}, root_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("files 3 of 3 (0 skipped, 0 failed), 0.3 MiB of 0.3 MiB"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Stored(r.out).size(), 3u);
}

TEST_F(CliManyTest, OptionsOfTheManyFilesForm) {
    const std::string file = Put("opt/f", "f");
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"upload", "--prefix", "p/"}, 64},
        {{"upload", "--prefix"}, 64},
        {{"upload", "--jobs", "2", "k", file}, 64},
        {{"upload", "--all", "k", file}, 64},
        {{"upload", "--jobs=", "--prefix", "p/", file}, 64},
        {{"upload", "--jobs", "0", "--prefix", "p/", file}, 3},
        {{"upload", "--jobs", "65", "--prefix", "p/", file}, 3},
        {{"upload", "--jobs", "x", "--prefix", "p/", file}, 3},
        {{"token", "--prefix", "p/"}, 64},
        {{"upload", "--jobs", " 2 ", "--prefix=opt/", file}, 0},
    };
    for (const auto& c : cases) {
        ProcessResult r = Cli(c.args);
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        EXPECT_EQ(r.status, c.status) << joined << r.err;
        if (c.status == 3) {
            EXPECT_NE(r.err.find("upload_jobs"), std::string::npos) << r.err;
        }
    }
    zolvane_test::ScopedEnv jobs("ZOLVANE_UPLOAD_JOBS", "0");
    ProcessResult r = Cli({"upload", "--prefix", "opt2/", file});
    EXPECT_EQ(r.status, 3) << r.err;
}

}  // namespace
