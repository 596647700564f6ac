// zolvane-cli run as a process against an in-process sandbox: exit statuses, output contracts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "tools/cli_test_support.h"

namespace {

namespace fs = std::filesystem;
using cli_test::CliInterrupted;
using cli_test::CliOnTerminal;
using cli_test::ReadAll;
using cli_test::RecordedParts;

// Adds no state of its own; the derived name is what makes these tests run and report as CliTest.
class CliTest : public cli_test::CliSuite {};

TEST_F(CliTest, TokenPrintsTheReplyAsOneLine) {
    ProcessResult r = Cli({"token"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    // The first newline must also be the last character, which proves both that the output is one
    // line and that the line is ended: for "{}\n" the find gives 2 and the size is 3.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    auto reply = nlohmann::json::parse(r.out);
    EXPECT_TRUE(reply["data"]["token"].is_string());

    // A value that starts with a dash still belongs to --lot and is not taken for an option. The
    // usage cases below show which values are refused.
    r = Cli({"token", "--lot", "-3"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CliTest, TokenWithoutATokenInTheReply) {
    // The status is 1 throughout. noReplyMessage tells a readable reply whose data object has no
    // string token (false) from one that has no data object or cannot be read at all (true).
    const struct {
        std::string body;
        bool noReplyMessage;
    } cases[] = {
        {"{\"data\":{}}", false},
        {"{\"data\":{\"token\":7}}", false},
        {"{\"code\":1}", true},
        {"", true},
        {"<html></html>", true},
        // A reply nested 60,000 deep is unreadable, not a crash when it is printed.
        {R"({"code":0,"data":{"token":"t"},"x":)" + std::string(60000, '[') +
             std::string(60000, ']') + "}",
         true},
    };
    for (const auto& c : cases) {
        server().SetRecordFault(Body(c.body));
        ProcessResult r = Cli({"token"});
        // Only the first 80 characters go into a failure message, since the nested case is more
        // than 120,000 characters long.
        EXPECT_EQ(r.status, 1) << c.body.substr(0, 80);
        // Comparing the search result with the flag checks both ways: the message must appear
        // where it is expected and must be absent elsewhere.
        EXPECT_EQ(r.err.find("服务器无返回值") != std::string::npos, c.noReplyMessage)
            << c.body.substr(0, 80) << ": " << r.err;
    }
}

// Why no token came goes to standard error before the message the dialog would show.
TEST_F(CliTest, TokenFailureGivesItsReason) {
    const std::string noReply = "服务器无返回值\n";
    {
        // The block limits this override to the two runs inside it; the run after it needs the
        // sandbox's record answer again.
        zolvane_test::ScopedEnv host("ZOLVANE_RECORD_HOST", zolvane_test::RefusedRecordHost());
        for (const char* verb : {"token", "upload"}) {
            ProcessResult r = Cli(verb == std::string("token")
                                      ? std::vector<std::string>{"token"}
                                      : std::vector<std::string>{"upload", "k", "/dev/null"});
            EXPECT_EQ(r.status, 1) << verb;
            const std::size_t reason = r.err.find("connection refused after 3 attempts");
            EXPECT_NE(reason, std::string::npos) << r.err;
            // Compares only the end of standard error. The min keeps the start from wrapping below
            // zero: with 10 bytes of output it is 10 - 10 = 0, so short output fails the
            // comparison instead of making substr throw.
            EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), noReply.size())), noReply)
                << r.err;
        }
    }
    // A hundred open braces are not valid JSON either, so the expected message also shows that the
    // depth limit is what gets reported, not a syntax error.
    server().SetRecordFault(Body(std::string(100, '{')));
    ProcessResult r = Cli({"token"});
    EXPECT_EQ(r.status, 1);
    // Even a failed token command prints one line of JSON on standard output; the reason and the
    // message stay on standard error.
    EXPECT_EQ(r.out, "{\"null\":\"10000\"}\n");
    EXPECT_NE(r.err.find("nests deeper than 64 levels\n" + noReply), std::string::npos) << r.err;
}

// Files that cannot serve as what a setting names are settings errors, and a parameter key
// others can read is worth a warning (which never shows the key).
TEST_F(CliTest, SettingsFilesThatCannotServe) {
    const std::string empty = MakeFile("empty.pem", "");
    const struct {
        const char* variable;
        std::string value;
        const char* named;
    } cases[] = {
        {"ZOLVANE_CA_FILE", SuiteDir().string(), "ca_file"},
        {"ZOLVANE_CA_FILE", empty, "ca_file"},
        {"ZOLVANE_CA_FILE", MakeFile("text.pem", "hello\n"), "ca_file"},
        {"ZOLVANE_CONFIG", SuiteDir().string(), "ZOLVANE_CONFIG"},
        {"ZOLVANE_RECORD_HOST", "records..example.com", "record_host"},
    };
    for (const auto& c : cases) {
        // The override ends with each pass, so every case is tried with only its own setting
        // changed.
        zolvane_test::ScopedEnv env(c.variable, c.value);
        // The first list spells out its type because the element type of the outer list is deduced
        // from it; the bare list after it is then converted.
        for (const auto& args : {std::vector<std::string>{"token"}, {"upload", "k", "/dev/null"}}) {
            ProcessResult r = Cli(args);
            EXPECT_EQ(r.status, 3) << c.variable << "=" << c.value << " " << args[0];
            EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
            // Keeps the two kinds of failure apart: a settings error has status 3 and must not
            // also claim that the server gave no reply, which goes with status 1.
            EXPECT_EQ(r.err.find("服务器无返回值"), std::string::npos) << r.err;
        }
    }

    const std::string config = MakeFile("open.conf", "param_key = " + server().param_key() + "\n");
    // Replaces the whole mode with 0644, so whether others can read the file does not depend on
    // the umask it was created under.
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    zolvane_test::ScopedEnv named("ZOLVANE_CONFIG", config);
    ProcessResult r = Cli({"token"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the config file " + config), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("chmod 600 " + config), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(server().param_key()), std::string::npos);

    // The same file at 0600 must leave standard error completely empty, which shows that the
    // warning came from the mode and not from the file's content.
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
    r = Cli({"token"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, UsageAndSettingErrors) {
    // Each entry is a complete argument list that must be refused as usage, with status 64. They
    // cover a missing or unknown verb, too few or too many operands, options given to the wrong
    // verb or together, and values that are missing, blank or not usable numbers.
    const std::vector<std::string> usage[] = {
        {},
        {"fetch"},
        {"token", "extra"},
        {"token", "--lot"},
        {"token", "--lot", "abc"},
        {"token", "--lot", "99999999999"},
        {"token", "--verbose"},
        {"upload", "onlykey"},
        {"upload", "k", "f", "g"},
        {"upload", "--form", "--resumable", "k", "f"},
        {"token", "--form"},
        {"upload", "k", "f", "--limit-rate"},
        // No rate is no rate, not 0: it would lift a configured cap unseen.
        {"upload", "--limit-rate=", "k", "f"},
        {"upload", "--limit-rate", "", "k", "f"},
        {"upload", "--limit-rate", " \t", "k", "f"},
        {"token", "--limit-rate", "1M"},
    };
    for (const auto& args : usage) {
        ProcessResult r = Cli(args);
        // The empty list has no first element, so it gets a label of its own instead of an
        // out-of-range access.
        EXPECT_EQ(r.status, 64) << (args.empty() ? "(none)" : args[0]);
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
    EXPECT_EQ(Cli({"--help"}).status, 0);
    ProcessResult version = Cli({"--version"});
    EXPECT_EQ(version.status, 0);
    // The adjacent literals are joined at compile time, so ZOLVANE_VERSION has to be a string
    // literal macro.
    EXPECT_EQ(version.out, "zolvane-cli " ZOLVANE_VERSION "\n");

    const struct {
        const char* variable;
        const char* value;
        const char* named;
    } malformed[] = {
        {"ZOLVANE_UPLOAD_THREADS", "17", "setting upload_threads is malformed"},
        {"ZOLVANE_UPLOAD_JOBS", "65", "setting upload_jobs is malformed"},
    };
    // Both values are proper whole numbers, so this shows that a number the setting does not
    // accept is called malformed just as bad syntax is.
    for (const auto& m : malformed) {
        zolvane_test::ScopedEnv bad(m.variable, m.value);
        ProcessResult r = Cli({"upload", "k", "/dev/null"});
        EXPECT_EQ(r.status, 3) << m.variable;
        EXPECT_NE(r.err.find(m.named), std::string::npos) << r.err;
    }
    // Passing nullopt unsets the variable. The override lasts to the end of the test, so runs that
    // need a client id must come before it.
    zolvane_test::ScopedEnv noClientId("ZOLVANE_CLIENT_ID", std::nullopt);
    for (const auto& args : {std::vector<std::string>{"token"}, {"upload", "k", "/dev/null"}}) {
        ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, 3) << args[0];
        EXPECT_NE(r.err.find("client_id"), std::string::npos) << r.err;
        // The complaint about one setting must not print the value of another, here the parameter
        // key.
        EXPECT_EQ(r.err.find(server().param_key()), std::string::npos);
    }
}

// A rate zolvane-cli cannot take, from the flag or from the setting, is a settings error that
// names the setting and its form, and nothing is asked of either peer.
TEST_F(CliTest, MalformedRateLimitIsASettingsError) {
    // The file exists and is readable, so the rate is the only thing that can fail.
    const std::string file = MakeFile("never-limited.txt", "x");
    const struct {
        std::vector<std::string> flag;
        const char* variable;  // ZOLVANE_UPLOAD_RATE_LIMIT; null: unset
    } cases[] = {
        {{"--limit-rate", "1.5M"}, nullptr},
        {{"--limit-rate", "-1"}, nullptr},
        {{"--limit-rate=8MB"}, nullptr},
        // Blanks go from around the rate, as from settings' values, not from inside it.
        {{"--limit-rate", "8 M"}, nullptr},
        {{"--limit-rate", "99999999999999999999"}, nullptr},
        // A good flag does not hide a bad setting: every setting is read and checked.
        {{"--limit-rate", "1M"}, "9007199254740992K"},
        {{}, "8 M"},
    };
    // The overflow cases differ: 99999999999999999999 is too large as written, while
    // 9007199254740992K has digits that fit, but with K as 1024 it comes to 2^53 * 2^10 = 2^63,
    // one more than a signed 64-bit number holds.
    for (const auto& c : cases) {
        SCOPED_TRACE((c.flag.empty() ? std::string("no flag") : c.flag.back()) + " / " +
                     (c.variable ? c.variable : "unset"));
        // The variable is set or unset in every case, so a rate already in the environment cannot
        // decide the result. The explicit optional gives both branches of the conditional a common
        // type.
        zolvane_test::ScopedEnv variable(
            "ZOLVANE_UPLOAD_RATE_LIMIT",
            c.variable ? std::optional<std::string>(c.variable) : std::nullopt);
        std::vector<std::string> args = {"upload"};
        args.insert(args.end(), c.flag.begin(), c.flag.end());
        args.insert(args.end(), {"k/never-limited", file});
        // The sandbox's counts carry over from one run to the next, so they are taken before each
        // run and must be the same after it.
        const std::size_t records = server().RecordRequests().size();
        const int stores = server().StorageRequestCount();
        ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("upload_rate_limit"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("a whole number of bytes per second, optionally followed by K or M"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(server().RecordRequests().size(), records);
        EXPECT_EQ(server().StorageRequestCount(), stores);
    }
}

// The flag takes the rate as the setting and its variable do, blanks around it included.
TEST_F(CliTest, LimitRateTakesTheSettingsForm) {
    const std::string content = "a byte or two";
    const std::string file = MakeFile("limited-forms.txt", content);
    // The three forms cover a leading blank in a separate argument, blanks and a lower-case k
    // after the equals sign, and 0, which is accepted as a rate. The content is 13 bytes, so no
    // cap here slows the test.
    for (const std::vector<std::string>& flag : {std::vector<std::string>{"--limit-rate", " 8M"},
                                                 {"--limit-rate=\t64k "},
                                                 {"--limit-rate", "0"}}) {
        SCOPED_TRACE("'" + flag.back() + "'");
        std::vector<std::string> args = {"upload"};
        args.insert(args.end(), flag.begin(), flag.end());
        args.insert(args.end(), {"k/limited-forms", file});
        ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string stored;
        ASSERT_TRUE(server().ReadObject("k/limited-forms", &stored));
        EXPECT_EQ(stored, content);
    }
}

// The flag's 2 MiB/s wins over the variable's 64 MiB/s and holds the form upload to it: were the
// variable to win, or the cap not to hold, the upload would take a tenth of the time.
TEST_F(CliTest, LimitRateFlagCapsTheFormUpload) {
    // 2 << 20 is 2097152 bytes per second. The 6 MiB file should therefore take 3 seconds, and the
    // bounds below accept 2.7 to 9 seconds.
    constexpr double kRate = 2 << 20;
    const std::string content = zolvane_test::Content(6 << 20, 72);
    const std::string file = MakeFile("limited-form.bin", content);
    zolvane_test::ScopedEnv variable("ZOLVANE_UPLOAD_RATE_LIMIT", "64M");
    const std::size_t forms = server().StorageUploads().size();
    const auto start = std::chrono::steady_clock::now();
    ProcessResult r = Cli({"upload", "--form", "--limit-rate", "2M", "k/limited-form", file});
    // The time covers the whole run, including starting the program and getting the token, which
    // is why the upper bound is much looser than the lower one.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Exactly one more upload shows that the file went as a single form, so the time measured is
    // that of one capped transfer.
    EXPECT_EQ(server().StorageUploads().size(), forms + 1);
    const double expected = static_cast<double>(content.size()) / kRate;
    EXPECT_GE(elapsed, 0.9 * expected);
    EXPECT_LE(elapsed, 3 * expected);
    std::string stored;
    ASSERT_TRUE(server().ReadObject("k/limited-form", &stored));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(stored == content);
}

TEST_F(CliTest, UploadStoresTheFileAndPrintsTheSuccessLine) {
    // The explicit length of 20 keeps the zero byte and the tail after it: 4 marker bytes, 11 of
    // text, the zero and 4 more. Without it the string would end at the zero and the test would
    // not cover embedded zeros.
    std::string file = MakeFile("photo.jpg", std::string("\xff\xd8\xff\xe0 jpeg bytes\0tail", 20));
    // The process id keeps the key distinct between test processes running at the same time.
    std::string key = "cli/" + std::to_string(getpid()) + "/photo.jpg";
    ProcessResult r = Cli({"upload", key, file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Upload File " + file + " To " + key + ": success.\n");
    // Standard error is not a terminal here: no progress line.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    std::string stored;
    ASSERT_TRUE(server().ReadObject(key, &stored));
    EXPECT_EQ(stored, std::string("\xff\xd8\xff\xe0 jpeg bytes\0tail", 20));
}

TEST_F(CliTest, FailedUploadPrintsTheReport) {
    std::string missing = (SuiteDir() / "no-such-file.jpg").string();
    ProcessResult r = Cli({"upload", "k/missing", missing});
    EXPECT_EQ(r.status, 2);
    // The expected text stops before the number, so this case fixes the layout of the report but
    // not the code given for a missing file.
    const std::string head = "Upload File " + missing + " To k/missing: error.\n\nerror code: ";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    EXPECT_NE(r.out.find("response header:\n"), std::string::npos);
    EXPECT_NE(r.out.find("response body:\n"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n\n\n");

    // Here the storage server itself refuses. The report must use the HTTP status as its code and
    // the error field of the JSON body as its message, and must also show the body as received.
    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.status = 599;
    fault.error = "sandbox says no";
    server().SetStorageFault(fault);
    std::string file = MakeFile("small.txt", "hello");
    r = Cli({"upload", "k/small", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("error code: 599, message: sandbox says no\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("response body:\n{\"error\":\"sandbox says no\"}"), std::string::npos)
        << r.out;
}

TEST_F(CliTest, UploadWithoutTokenStopsBeforeStorage) {
    // The reply is readable but has no token. The token command leaves the no-reply message out
    // for this same body, while upload is expected to print it.
    server().SetRecordFault(Body("{\"data\":{}}"));
    int before = server().StorageRequestCount();
    ProcessResult r = Cli({"upload", "k", MakeFile("x.txt", "x")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("服务器无返回值"), std::string::npos);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(server().StorageRequestCount(), before);
}

// Under each locale the key is narrow text of the locale's character set; one that is not valid
// text there would be stored under another key, so the upload is not attempted.
TEST_F(CliTest, KeyThatIsNotValidTextFailsTheUploadWithoutSendingIt) {
    // shown is the key as the message prints it: only bytes that are not valid text are escaped.
    // In GBK, d5 d5 is a complete two-byte character and stays as it is, while the final c6 is a
    // lead byte with nothing after it and becomes \xc6.
    const struct {
        const char* locale;
        std::string key;
        std::string shown;
    } cases[] = {
        {"C.UTF-8", "bad\xffkey", "bad\\xffkey"},
        {"zh_CN.GBK", "gbk/\xd5\xd5\xc6", "gbk/\xd5\xd5\\xc6"},
    };
    const std::string file = MakeFile("invalid-key.txt", "content");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // LC_ALL takes precedence over the other locale variables, so the case's locale applies
        // whatever LANG or LC_CTYPE says.
        zolvane_test::ScopedEnv locale("LC_ALL", c.locale);
        const int before = server().StorageRequestCount();
        ProcessResult r = Cli({"upload", c.key, file});
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.out.find("error code: -8, message: the key \"" + c.shown +
                             "\" is not valid text in the locale's character set"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(server().StorageRequestCount(), before);
    }
}

// The report lines show a file name's or key's control characters escaped, as the peer's text.
TEST_F(CliTest, ReportLinesEscapeControlCharacters) {
    // Printed raw, these sequences would act on a terminal: the one in the file name hides the
    // text after it, and the one in the key sets the window title.
    const std::string file = MakeFile("name\x1b[8m.txt", "hidden");
    const std::string key = "cli/" + std::to_string(getpid()) + "/\x1b]0;title\x07";
    ProcessResult r = Cli({"upload", key, file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string shown_file = (SuiteDir() / "name\\x1b[8m.txt").string();
    const std::string shown_key = "cli/" + std::to_string(getpid()) + "/\\x1b]0;title\\x07";
    EXPECT_EQ(r.out, "Upload File " + shown_file + " To " + shown_key + ": success.\n");
    std::string stored;
    // Reading back by the raw key shows that escaping affects only what is printed, not the name
    // the object is stored under.
    EXPECT_TRUE(server().ReadObject(key, &stored));
}

TEST_F(CliTest, CtrlCEndsAFormUploadWith130) {
    // An answer that would take minutes: the upload is in flight when the signal comes.
    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.delay = std::chrono::minutes(2);
    server().SetStorageFault(fault);
    const std::string file = MakeFile("interrupted-form.bin", std::string(100000, 'f'));
    const auto start = std::chrono::steady_clock::now();
    const int before = server().StorageRequestCount();
    // Waiting for the request count to rise ensures that the signal interrupts a request storage
    // has already seen, not the program's start.
    ProcessResult r = CliInterrupted({"upload", "--form", "k/interrupted-form", file}, SuiteDir(),
                                     [&] { return server().StorageRequestCount() > before; });
    // 130 is 128 plus 2, the number of SIGINT. The helper reports -1 for a process killed by a
    // signal, so this value means the program handled the signal and exited by itself.
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_NE(r.err.find("interrupted; run the same command again to resume\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    // Ending far below the two-minute delay shows that the program dropped the request instead of
    // waiting for its answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}


TEST_F(CliTest, CtrlCStopsAResumableUploadAndTheSameCommandFinishesIt) {
    // A state directory used by this test alone, so the part counts below cannot include another
    // upload's record. Both runs must see it, or the second would have nothing to resume.
    const fs::path state = SuiteDir() / "cli-state";
    zolvane_test::ScopedEnv stateHome("XDG_STATE_HOME", state.string());
    zolvane_test::ScopedEnv oneAtATime("ZOLVANE_UPLOAD_THREADS", "1");
    // A slow link, so that the signal comes while parts are still on the way.
    sandbox::StorageFault fault;
    fault.enabled = true;
    // At 4 MiB per second the 13 MiB file needs over three seconds, while the helper looks for the
    // first recorded part every 20 ms, so the signal comes well before the end.
    fault.rate = 4 << 20;
    server().SetStorageFault(fault);
    std::string content(13 << 20, 'r');
    // Marks the start of each 4 KiB block with the low byte of the block's number, for example 2
    // at offset 8192, so that the content is not one repeated byte.
    for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i >> 12);
    const std::string file = MakeFile("interrupted-rio.bin", content);
    const std::string key = "k/interrupted-rio";

    ProcessResult r = CliInterrupted({"upload", key, file}, SuiteDir(),
                                     [&] { return RecordedParts(state) >= 1; });
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_NE(r.err.find("interrupted; run the same command again to resume\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    // Counted after the process has ended, when it can no longer add parts to the record.
    const std::size_t kept = RecordedParts(state);
    EXPECT_GE(kept, 1u);
    std::string stored;
    // Stored parts alone must not make the object readable; it appears only once the upload is
    // completed.
    EXPECT_FALSE(server().ReadObject(key, &stored));

    server().SetStorageFault({});
    const std::size_t before = server().MultipartRequests().size();
    r = Cli({"upload", key, file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Upload File " + file + " To " + key + ": success.\n");
    std::size_t parts = 0;
    const auto seen = server().MultipartRequests();
    // The part the interrupted run dropped may be logged late: count what was stored.
    for (std::size_t i = before; i < seen.size(); ++i) {
        parts += seen[i].kind == "part" && seen[i].status == 200;
    }
    // The file makes four parts, three of 4 MiB and one of 1 MiB. If one was kept, exactly three
    // may be sent now; a fourth would mean that a recorded part was uploaded again.
    EXPECT_EQ(parts, 4 - kept);
    ASSERT_TRUE(server().ReadObject(key, &stored));
    EXPECT_TRUE(stored == content);
    // A finished upload must leave no parts on record for a later run to resume from.
    EXPECT_EQ(RecordedParts(state), 0u);
}

// A resumed upload reads the parts stored before again before it sends anything; on a terminal,
// the progress line says so, then goes on with the upload.
TEST_F(CliTest, ResumedUploadShowsTheCheckOfStoredPartsOnTheTerminal) {
    const fs::path state = SuiteDir() / "cli-check-state";
    zolvane_test::ScopedEnv stateHome("XDG_STATE_HOME", state.string());
    zolvane_test::ScopedEnv oneAtATime("ZOLVANE_UPLOAD_THREADS", "1");
    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.rate = 4 << 20;
    server().SetStorageFault(fault);
    const std::string content = zolvane_test::Content(13 << 20, 23);
    const std::string file = MakeFile("checked-rio.bin", content);
    const std::string key = "k/checked-rio";
    ProcessResult r = CliInterrupted({"upload", key, file}, SuiteDir(),
                                     [&] { return RecordedParts(state) >= 1; });
    // An assertion that ends the test, because without an interrupted upload and a recorded part
    // there would be no check to look for.
    ASSERT_EQ(r.status, 130) << r.out << r.err;
    const std::size_t kept = RecordedParts(state);
    ASSERT_GE(kept, 1u);
    server().SetStorageFault({});

    r = CliOnTerminal({"upload", key, file}, SuiteDir());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Upload File " + file + " To " + key + ": success.\n");
    // The interrupted run may have stored a part more than the record showed when it was
    // interrupted: the check's size is read from the line.
    std::smatch checked;
    // The \1 requires the same figure on both sides, as in "4.0 MiB of 4.0 MiB (100%)", so only
    // the finished check matches. The match holds iterators into r.err, which must stay unchanged
    // while checked is in use.
    ASSERT_TRUE(std::regex_search(
        r.err, checked, std::regex(R"(checking stored parts: (\d+)\.0 MiB of \1\.0 MiB \(100%\))")))
        << r.err;
    // The kept parts are 4 MiB each, so two of them require at least 8 MiB to have been checked.
    EXPECT_GE(std::stoul(checked[1]), kept * 4);
    // The search starts where the check was found, so the full upload figure must come after it
    // and not before.
    EXPECT_NE(r.err.find("13.0 MiB of 13.0 MiB (100%), ",
                         static_cast<std::size_t>(checked.position(0))),
              std::string::npos)
        << r.err;
    std::string stored;
    ASSERT_TRUE(server().ReadObject(key, &stored));
    EXPECT_TRUE(stored == content);
}

}  // namespace
