// Resume records: their text, the rules that decide whether one is used, and their files.
#include "platform/qiniu/resume_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/qiniu/record_store.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using qiniu::RecordVerdict;
using qiniu::ResumeRecord;

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kNow = 1'800'000'000;

ResumeRecord SampleRecord() {
    ResumeRecord r;
    r.upload_id = "upload-1";
    r.expire_at = kNow + 7 * 24 * 3600;
    r.file_size = 10 * kMiB;
    r.mtime_ns = 1'700'000'000'123'456'789;
    r.part_size = 4 * kMiB;
    r.parts = {{2, "etag-2", std::string(32, 'b'), std::string(40, 'c')},
               {1, "etag-1", std::string(32, 'a'), std::string(40, 'd')}};
    return r;
}

TEST(ResumeRecordTest, TextRoundTripsAndHoldsNoToken) {
    const ResumeRecord r = SampleRecord();
    const std::string text = qiniu::RecordToJson(r);
    ResumeRecord back;
    std::string err;
    ASSERT_TRUE(qiniu::RecordFromJson(text, &back, &err)) << err;
    EXPECT_EQ(back.upload_id, r.upload_id);
    EXPECT_EQ(back.expire_at, r.expire_at);
    EXPECT_EQ(back.file_size, r.file_size);
    EXPECT_EQ(back.mtime_ns, r.mtime_ns);
    EXPECT_EQ(back.part_size, r.part_size);
    ASSERT_EQ(back.parts.size(), 2u);
    EXPECT_EQ(back.parts[0].number, 2);
    EXPECT_EQ(back.parts[0].etag, "etag-2");
    EXPECT_EQ(back.parts[1].md5, std::string(32, 'a'));
    EXPECT_EQ(back.parts[1].sha1, std::string(40, 'd'));
    EXPECT_EQ(text.find("token"), std::string::npos);
    EXPECT_EQ(text.find("key"), std::string::npos);

    // Each part needs only the digest its plan checks: 4 MiB parts their SHA-1, larger their MD5.
    ResumeRecord lean = r;
    for (auto& part : lean.parts) part.md5.clear();
    ASSERT_TRUE(qiniu::RecordFromJson(qiniu::RecordToJson(lean), &back, &err)) << err;
    EXPECT_EQ(back.parts[0].md5, "");
    lean = r;
    lean.part_size = 8 * kMiB;
    for (auto& part : lean.parts) part.sha1.clear();
    ASSERT_TRUE(qiniu::RecordFromJson(qiniu::RecordToJson(lean), &back, &err)) << err;

    // Word of a completed upload for a call that waited for it.
    ResumeRecord done = r;
    done.done_hash = "FhSbM-GWBbxdQ0ez6-alt4ZSmW4x";
    done.done_at_ns = 1'800'000'000'000'000'000;
    ASSERT_TRUE(qiniu::RecordFromJson(qiniu::RecordToJson(done), &back, &err)) << err;
    EXPECT_EQ(back.done_hash, done.done_hash);
    EXPECT_EQ(back.done_at_ns, done.done_at_ns);
    ASSERT_TRUE(qiniu::RecordFromJson(text, &back, &err)) << err;
    EXPECT_EQ(back.done_hash, "");
    EXPECT_EQ(text.find("done"), std::string::npos);
}

TEST(ResumeRecordTest, TextsThatAreNotARecordAreRefused) {
    nlohmann::json good = nlohmann::json::parse(qiniu::RecordToJson(SampleRecord()));
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> spoil;
    };
    const Case cases[] = {
        {"other version", [](nlohmann::json& j) { j["version"] = 2; }},
        {"no upload id", [](nlohmann::json& j) { j.erase("uploadId"); }},
        {"upload id with a slash", [](nlohmann::json& j) { j["uploadId"] = "../x"; }},
        {"size as text", [](nlohmann::json& j) { j["fileSize"] = "10"; }},
        {"no parts", [](nlohmann::json& j) { j.erase("parts"); }},
        {"part number 0", [](nlohmann::json& j) { j["parts"][0]["partNumber"] = 0; }},
        {"part number twice", [](nlohmann::json& j) { j["parts"][1]["partNumber"] = 2; }},
        {"empty etag", [](nlohmann::json& j) { j["parts"][0]["etag"] = ""; }},
        {"md5 not hex", [](nlohmann::json& j) { j["parts"][0]["md5"] = std::string(32, 'x'); }},
        {"short sha1", [](nlohmann::json& j) { j["parts"][0]["sha1"] = "abc"; }},
        // The digest the next call checks the file against must be there.
        {"4 MiB part without its sha1", [](nlohmann::json& j) { j["parts"][0]["sha1"] = ""; }},
        {"8 MiB part without its md5",
         [](nlohmann::json& j) {
             j["partSize"] = 8 * kMiB;
             j["parts"][0]["md5"] = "";
         }},
        // Numbers a hostile initiate answer or a hand-made record may hold.
        {"expiry at -2^63", [](nlohmann::json& j) { j["expireAt"] = INT64_MIN; }},
        {"expiry at 2^63 - 1", [](nlohmann::json& j) { j["expireAt"] = INT64_MAX; }},
        {"expiry at 0", [](nlohmann::json& j) { j["expireAt"] = 0; }},
        {"negative size", [](nlohmann::json& j) { j["fileSize"] = -1; }},
        {"size past 10,000 GiB parts", [](nlohmann::json& j) { j["fileSize"] = INT64_MAX; }},
        {"part size 0", [](nlohmann::json& j) { j["partSize"] = 0; }},
        {"part size off the 4 MiB steps", [](nlohmann::json& j) { j["partSize"] = 5 * kMiB; }},
        {"part size past 1 GiB", [](nlohmann::json& j) { j["partSize"] = 2048 * kMiB; }},
        {"etag of 1 MB",
         [](nlohmann::json& j) { j["parts"][0]["etag"] = std::string(1000000, 'e'); }},
        {"etag with a control character",
         [](nlohmann::json& j) { j["parts"][0]["etag"] = "e\x1b"; }},
        {"done without its time", [](nlohmann::json& j) { j["doneHash"] = "Fh"; }},
        {"done at 0",
         [](nlohmann::json& j) {
             j["doneHash"] = "Fh";
             j["doneAtNs"] = 0;
         }},
        {"done with an empty hash",
         [](nlohmann::json& j) {
             j["doneHash"] = "";
             j["doneAtNs"] = 1;
         }},
        {"done hash with a newline",
         [](nlohmann::json& j) {
             j["doneHash"] = "F\nh";
             j["doneAtNs"] = 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json spoilt = good;
        c.spoil(spoilt);
        ResumeRecord r;
        std::string err;
        EXPECT_FALSE(qiniu::RecordFromJson(spoilt.dump(), &r, &err));
        EXPECT_FALSE(err.empty());
    }
    ResumeRecord r;
    std::string err;
    EXPECT_FALSE(qiniu::RecordFromJson("", &r, &err));
    EXPECT_FALSE(qiniu::RecordFromJson("{\"version\":1", &r, &err));
}

TEST(ResumeRecordTest, ARecordIsUsedOnlyForTheSameFileAndALivingUpload) {
    const ResumeRecord base = SampleRecord();
    qiniu::PartPlan plan;
    ASSERT_TRUE(qiniu::PlanParts(base.file_size, &plan));
    struct Case {
        const char* name;
        std::function<void(ResumeRecord&, std::int64_t&, std::int64_t&)> change;
        RecordVerdict verdict;
    };
    using R = ResumeRecord;
    using I = std::int64_t;
    const Case cases[] = {
        {"unchanged", [](R&, I&, I&) {}, RecordVerdict::kResume},
        {"file grew", [](R&, I& size, I&) { size += 1; }, RecordVerdict::kFileChanged},
        {"file shrank", [](R&, I& size, I&) { size -= 1; }, RecordVerdict::kFileChanged},
        {"touched a nanosecond later", [](R&, I&, I& mtime) { mtime += 1; },
         RecordVerdict::kFileChanged},
        {"other part size", [](R& r, I&, I&) { r.part_size = 8 * kMiB; },
         RecordVerdict::kPartSizeChanged},
        {"expires in 2 h less a second",
         [](R& r, I&, I&) { r.expire_at = kNow + qiniu::kMinRecordLifeSeconds - 1; },
         RecordVerdict::kExpiresSoon},
        {"expires in exactly 2 h",
         [](R& r, I&, I&) { r.expire_at = kNow + qiniu::kMinRecordLifeSeconds; },
         RecordVerdict::kResume},
        {"expired", [](R& r, I&, I&) { r.expire_at = kNow - 1; }, RecordVerdict::kExpiresSoon},
        // Not from a text (RecordFromJson refuses it), but the judgement must not overflow.
        {"expiry at -2^63", [](R& r, I&, I&) { r.expire_at = INT64_MIN; },
         RecordVerdict::kExpiresSoon},
        {"a part the file does not have",
         [](R& r, I&, I&) {
             r.parts.push_back({4, "e", std::string(32, 'a'), ""});
         },
         RecordVerdict::kPartOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResumeRecord r = base;
        std::int64_t size = base.file_size;
        std::int64_t mtime = base.mtime_ns;
        c.change(r, size, mtime);
        qiniu::PartPlan file_plan;
        ASSERT_TRUE(qiniu::PlanParts(size, &file_plan));
        EXPECT_EQ(qiniu::JudgeRecord(r, size, mtime, file_plan, kNow), c.verdict);
    }
}

TEST(RecordStoreTest, NamesDifferForEveryPartOfWhatTheyAreFor) {
    const std::optional<std::string> key = "a.jpg";
    const std::string base = qiniu::RecordFileName("https://h", "b", key, "/f");
    EXPECT_EQ(base.size(), 64u + 5u);
    EXPECT_EQ(base, qiniu::RecordFileName("https://h", "b", key, "/f"));
    EXPECT_NE(base, qiniu::RecordFileName("https://h2", "b", key, "/f"));
    EXPECT_NE(base, qiniu::RecordFileName("https://h", "b2", key, "/f"));
    EXPECT_NE(base, qiniu::RecordFileName("https://h", "b", std::string("b.jpg"), "/f"));
    EXPECT_NE(base, qiniu::RecordFileName("https://h", "b", key, "/g"));
    EXPECT_NE(qiniu::RecordFileName("https://h", "b", std::nullopt, "/f"),
              qiniu::RecordFileName("https://h", "b", std::string(""), "/f"));
    EXPECT_EQ(base.find("a.jpg"), std::string::npos);
}

TEST(RecordStoreTest, DefaultFolderFollowsXdgStateHome) {
    {
        zolvane_test::ScopedEnv state("XDG_STATE_HOME", "/state");
        EXPECT_EQ(qiniu::DefaultRecordDir(), "/state/zolvane/uploads");
    }
    zolvane_test::ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    zolvane_test::ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(qiniu::DefaultRecordDir(), "/home/u/.local/state/zolvane/uploads");
    // A relative XDG_STATE_HOME is to be ignored.
    zolvane_test::ScopedEnv relative("XDG_STATE_HOME", "state");
    EXPECT_EQ(qiniu::DefaultRecordDir(), "/home/u/.local/state/zolvane/uploads");
}

// Progress is saved by appending a line per part beside the record (<record>.parts): the record
// already written is not written again, so saving 10,000 parts costs 10,000 lines, not 10,000
// records of up to 10,000 parts. Writing the record whole clears the lines.
TEST(RecordStoreTest, PartsAreAppendedALineEach) {
    zolvane_test::TempDir temp;
    const std::string path = (temp.path() / "r.json").string();
    const std::string lines = path + ".parts";
    ResumeRecord r = SampleRecord();
    std::string err;
    ASSERT_TRUE(qiniu::SaveRecord(path, r, &err)) << err;
    auto text = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string first = text(path);
    r.parts.push_back({3, "etag-3", std::string(32, 'e'), std::string(40, 'f')});
    ASSERT_TRUE(qiniu::AppendPart(path, r.parts.back(), false, &err)) << err;
    EXPECT_EQ(text(path), first);
    EXPECT_EQ(text(lines), qiniu::PartLine(r.parts.back()));
    struct stat st;
    ASSERT_EQ(::stat(lines.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // One line that is no part costs that line alone: neither the parts of the record nor the
    // lines around it. Only a part contradicting the record's makes the record unusable.
    const qiniu::StoredPart fourth{4, "etag-4", std::string(32, '4'), std::string(40, '4')};
    const std::string torn = qiniu::PartLine(fourth).substr(0, 20);
    const struct {
        const char* name;
        std::string tail;  // what follows the appended part
        qiniu::LoadResult result;
        std::size_t parts;
    } cases[] = {
        {"as appended", "", qiniu::LoadResult::kLoaded, 3},
        {"a line cut short by a crash", torn, qiniu::LoadResult::kLoaded, 3},
        {"a line cut short, then a part on a line of its own",
         torn + "\n" + qiniu::PartLine(fourth), qiniu::LoadResult::kLoaded, 4},
        // As earlier versions appended: the next part joined to the line cut short.
        {"a line cut short with the next part joined to it, then another",
         torn + qiniu::PartLine(fourth) +
             qiniu::PartLine({5, "etag-5", std::string(32, '5'), std::string(40, '5')}),
         qiniu::LoadResult::kLoaded, 4},
        {"a blank line, then a part", "\n" + qiniu::PartLine(fourth), qiniu::LoadResult::kLoaded,
         4},
        {"a part the record holds, again", qiniu::PartLine(r.parts[0]), qiniu::LoadResult::kLoaded,
         3},
        {"a malformed line, then a part", "{\"partNumber\":4}\n" + qiniu::PartLine(fourth),
         qiniu::LoadResult::kLoaded, 4},
        {"a part of a megabyte's etag",
         qiniu::PartLine({4, std::string(1 << 20, 'e'), std::string(32, 'a'), ""}),
         qiniu::LoadResult::kLoaded, 3},
        {"another part of a number stored",
         qiniu::PartLine({1, "other", std::string(32, 'a'), std::string(40, 'd')}),
         qiniu::LoadResult::kUnusable, 0},
    };
    const std::string appended = text(lines);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(lines, std::ios::binary | std::ios::trunc) << appended << c.tail;
        ResumeRecord loaded;
        EXPECT_EQ(qiniu::LoadRecord(path, &loaded, &err), c.result) << err;
        EXPECT_EQ(loaded.parts.size(), c.parts);
    }

    // Appended after a line cut short, a part starts a line of its own when asked to; where no
    // line was cut, that leaves a blank line, which costs nothing.
    const struct {
        const char* name;
        std::string before;
        bool fresh_line;
        std::size_t parts;
    } appends[] = {
        {"after a line cut short", torn, true, 4},
        {"after a whole line", "", true, 4},
        {"after a line cut short, joined", torn, false, 3},
    };
    for (const auto& c : appends) {
        SCOPED_TRACE(c.name);
        std::ofstream(lines, std::ios::binary | std::ios::trunc) << appended << c.before;
        ASSERT_TRUE(qiniu::AppendPart(path, fourth, c.fresh_line, &err)) << err;
        ResumeRecord loaded;
        EXPECT_EQ(qiniu::LoadRecord(path, &loaded, &err), qiniu::LoadResult::kLoaded) << err;
        EXPECT_EQ(loaded.parts.size(), c.parts);
    }
    std::ofstream(lines, std::ios::binary | std::ios::trunc) << appended;
    ASSERT_TRUE(qiniu::SaveRecord(path, r, &err)) << err;
    EXPECT_FALSE(fs::exists(lines));
    ASSERT_TRUE(qiniu::AppendPart(path, r.parts[0], false, &err)) << err;
    EXPECT_TRUE(qiniu::RemoveRecord(path));
    EXPECT_FALSE(fs::exists(lines));
    // Never through a link planted at the lines' name.
    fs::create_symlink(temp.path() / "elsewhere", lines);
    EXPECT_FALSE(qiniu::AppendPart(path, r.parts[0], true, &err));
    EXPECT_FALSE(fs::exists(temp.path() / "elsewhere"));
}

// A record is two files, the record and its lines (<record>.parts): what refuses one names that
// one, since that is the file to mend.
TEST(RecordStoreTest, ARecordNotUsedNamesTheFileAtFault) {
    const struct {
        const char* name;
        const char* suffix;  // of the file at fault
        bool otherOwner;     // else others can write to it
        const char* why;
    } cases[] = {
        {"record anyone can write", "", false, "mode 0666"},
        {"lines anyone can write", ".parts", false, "mode 0666"},
        {"record of another user", "", true, "another user"},
        {"lines of another user", ".parts", true, "another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root can give a file away.
        if (c.otherOwner && ::geteuid() != 0) continue;
        zolvane_test::TempDir temp;
        const std::string path = (temp.path() / "r.json").string();
        ResumeRecord r = SampleRecord();
        std::string err;
        ASSERT_TRUE(qiniu::SaveRecord(path, r, &err)) << err;
        ASSERT_TRUE(qiniu::AppendPart(path, r.parts[0], false, &err)) << err;
        ASSERT_TRUE(qiniu::TrustedRecord(path, &err)) << err;
        const std::string fault = path + c.suffix;
        if (c.otherOwner) {
            ASSERT_EQ(::chown(fault.c_str(), 12345, 12345), 0);
        } else {
            ASSERT_EQ(::chmod(fault.c_str(), 0666), 0);
        }
        EXPECT_FALSE(qiniu::TrustedRecord(path, &err));
        EXPECT_NE(err.find("the resume record " + fault + " is not used: "), std::string::npos)
            << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
    }
}

// Waiting is for a lock another run holds: a lock file that can never be taken fails at once,
// naming it.
TEST(RecordStoreTest, ALockFileThatCannotServeFailsAtOnceNamingIt) {
    zolvane_test::TempDir temp;
    const std::string path = (temp.path() / "r.json").string();
    fs::create_directory(path + ".lock");
    // Should it wait, the wait is cancelled at once: the test fails rather than hangs.
    static std::atomic<int> waited{0};
    qiniu::RecordLock lock;
    std::string err;
    EXPECT_FALSE(lock.Take(path, &waited, [](const std::string&) { waited = 1; }, &err));
    EXPECT_EQ(waited.load(), 0);
    EXPECT_NE(err.find(path + ".lock: "), std::string::npos) << err;
}

TEST(RecordStoreTest, SavedPrivatelyReplacedWholeAndRemoved) {
    zolvane_test::TempDir temp;
    const std::string dir = (temp.path() / "state" / "zolvane" / "uploads").string();
    std::string err;
    ASSERT_TRUE(qiniu::EnsureRecordDir(dir, &err)) << err;
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((temp.path() / "state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string path = dir + "/r.json";
    ResumeRecord loaded;
    EXPECT_EQ(qiniu::LoadRecord(path, &loaded, &err), qiniu::LoadResult::kNone);

    ResumeRecord r = SampleRecord();
    ASSERT_TRUE(qiniu::SaveRecord(path, r, &err)) << err;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    r.parts.push_back({3, "etag-3", std::string(32, 'e'), std::string(40, 'f')});
    ASSERT_TRUE(qiniu::SaveRecord(path, r, &err)) << err;
    ASSERT_EQ(qiniu::LoadRecord(path, &loaded, &err), qiniu::LoadResult::kLoaded) << err;
    EXPECT_EQ(loaded.parts.size(), 3u);
    // Nothing is left aside.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    std::ofstream(path, std::ios::trunc) << "{\"version\":1,";
    EXPECT_EQ(qiniu::LoadRecord(path, &loaded, &err), qiniu::LoadResult::kUnusable);
    EXPECT_TRUE(qiniu::RemoveRecord(path));
    EXPECT_TRUE(qiniu::RemoveRecord(path));
    EXPECT_EQ(qiniu::LoadRecord(path, &loaded, &err), qiniu::LoadResult::kNone);

    EXPECT_FALSE(qiniu::EnsureRecordDir("", &err));
    EXPECT_FALSE(qiniu::EnsureRecordDir("relative/dir", &err));
    std::ofstream(temp.path() / "a-file") << "x";
    EXPECT_FALSE(qiniu::EnsureRecordDir((temp.path() / "a-file").string(), &err));
    EXPECT_FALSE(qiniu::SaveRecord(dir + "/no/such/dir/r.json", r, &err));
    EXPECT_FALSE(err.empty());
}

}  // namespace
