// Qiniu_Rio_PutFile against the sandbox's storage endpoint, over TLS verified against the
// sandbox's own authority.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/qiniu/client_test_support.h"
#include "platform/qiniu/qiniu.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using qiniu_test::Contains;
using zolvane_test::ClientEtagOf;
using zolvane_test::Content;
using zolvane_test::kMiB;
using zolvane_test::NowSeconds;

class RioPutFileTest : public qiniu_test::ClientSuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ClientSuite::SetUp());
        records_ = SuiteDir() / ("records-" + std::to_string(++testNumber_));
        extra_.recordDir = records_.c_str();
        multipartBefore_ = server().MultipartRequests().size();
    }

    Qiniu_Error Put(const char* key, const std::string& path, const std::string& token = Token(),
                    Qiniu_Io_PutRet* ret = nullptr) {
        Qiniu_Io_PutRet unused{};
        return Qiniu_Rio_PutFile(&client_, ret != nullptr ? ret : &unused, token.c_str(), key,
                                 path.c_str(), &extra_);
    }

    // The multipart requests the sandbox saw since this test began, of one kind ("initiate",
    // "part", "complete"), or all of them.
    std::vector<sandbox::SeenMultipart> Seen(const std::string& kind = "") const {
        std::vector<sandbox::SeenMultipart> all = server().MultipartRequests();
        std::vector<sandbox::SeenMultipart> out;
        for (std::size_t i = multipartBefore_; i < all.size(); ++i) {
            if (kind.empty() || all[i].kind == kind) out.push_back(all[i]);
        }
        return out;
    }
    void ForgetSeen() { multipartBefore_ = server().MultipartRequests().size(); }
    // The parts stored since this test began. A part dropped by a cancelled call may be logged
    // late, so parts are counted by what they got.
    std::vector<sandbox::SeenMultipart> StoredParts() const {
        std::vector<sandbox::SeenMultipart> out;
        for (const auto& part : Seen("part")) {
            if (part.status == 200) out.push_back(part);
        }
        return out;
    }

    // The part numbers the only resume record of this test holds.
    std::vector<int> RecordedParts() const {
        std::vector<int> parts;
        std::vector<fs::path> records = Records();
        if (records.size() != 1) return parts;
        // The record holds the parts stored before it was written; every line beside it
        // (<record>.parts) one part stored since.
        std::ifstream in(records[0]);
        nlohmann::json record = nlohmann::json::parse(in, nullptr, false);
        if (!record.is_object() || !record["parts"].is_array()) return parts;
        for (const auto& part : record["parts"]) parts.push_back(part["partNumber"].get<int>());
        std::ifstream appended(records[0].string() + ".parts");
        for (std::string line; std::getline(appended, line);) {
            nlohmann::json part = nlohmann::json::parse(line, nullptr, false);
            if (part.is_object()) parts.push_back(part["partNumber"].get<int>());
        }
        return parts;
    }

    // The resume records left in this test's folder (the lines of parts appended beside one are
    // a part of it).
    std::vector<fs::path> Records() const {
        std::vector<fs::path> found;
        if (!fs::exists(records_)) return found;
        for (const auto& entry : fs::directory_iterator(records_)) {
            if (entry.path().extension() != ".parts") found.push_back(entry.path());
        }
        return found;
    }

    Qiniu_Rio_PutExtra extra_{};
    fs::path records_;
    std::size_t multipartBefore_ = 0;
    static inline int testNumber_ = 0;
};

TEST_F(RioPutFileTest, ProblemsFoundBeforeAnyRequestSendNothing) {
    // Fill the buffers first, so that the failure is seen to empty them.
    ASSERT_EQ(Qiniu_Io_PutFile(&client_, nullptr, Token().c_str(), "before.jpg",
                               WriteFile("before.jpg", "x").c_str(), nullptr)
                  .code,
              200);
    fs::create_directories(SuiteDir() / "a-directory.bin");
    const std::string file = WriteFile("preflight.bin", Content(5 * kMiB, 3));
    const std::string blocker = WriteFile("not-a-folder", "x");
    struct Case {
        const char* name;
        const char* token;  // null: no token
        std::string path;
        int partsInFlight;
        std::string recordDir;
        int code;
        const char* message;
    };
    const std::string token = Token();
    const std::string none;
    const Case cases[] = {
        {"no token", nullptr, file, 0, none, Qiniu_Err_InvalidArgument, "no upload token"},
        {"not a token", "garbage", file, 0, none, Qiniu_Err_InvalidArgument, "upload token"},
        {"no such file", token.c_str(), (SuiteDir() / "absent.bin").string(), 0, none,
         Qiniu_Err_LocalFile, "No such file or directory"},
        {"a folder", token.c_str(), (SuiteDir() / "a-directory.bin").string(), 0, none,
         Qiniu_Err_LocalFile, "not a regular file"},
        {"17 parts in flight", token.c_str(), file, 17, none, Qiniu_Err_InvalidArgument, "16"},
        {"-1 parts in flight", token.c_str(), file, -1, none, Qiniu_Err_InvalidArgument, "16"},
        {"records under a file", token.c_str(), file, 0, blocker + "/records",
         Qiniu_Err_ResumeRecord, "not-a-folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int requests = server().StorageRequestCount();
        extra_.partsInFlight = c.partsInFlight;
        extra_.recordDir = c.recordDir.empty() ? records_.c_str() : c.recordDir.c_str();
        Qiniu_Io_PutRet ret{};
        Qiniu_Error error =
            Qiniu_Rio_PutFile(&client_, &ret, c.token, "preflight.bin", c.path.c_str(), &extra_);
        EXPECT_EQ(error.code, c.code);
        EXPECT_TRUE(Contains(error.message, c.message)) << error.message;
        EXPECT_FALSE(Contains(error.message, token.substr(token.rfind(':') + 1)));
        EXPECT_EQ(server().StorageRequestCount(), requests);
        EXPECT_EQ(Header(), "");
        EXPECT_EQ(Body(), "");
        EXPECT_EQ(ret.hash, nullptr);
    }
    extra_ = Qiniu_Rio_PutExtra{};
    extra_.recordDir = records_.c_str();
    ASSERT_TRUE(Qiniu_Client_SetUpHost(&client_, "http://127.0.0.1:9"));
    Qiniu_Error error = Put("preflight.bin", file);
    EXPECT_EQ(error.code, Qiniu_Err_Settings);
    EXPECT_TRUE(Contains(error.message, "https://")) << error.message;
    EXPECT_EQ(Qiniu_Rio_PutFile(nullptr, nullptr, "t", "k", file.c_str(), nullptr).code,
              Qiniu_Err_InvalidArgument);
}

std::size_t PartsOf(std::size_t size) { return size == 0 ? 1 : (size + 4 * kMiB - 1) / (4 * kMiB); }

TEST_F(RioPutFileTest, StoresTheFileInPartsWithTheFormUploadsHash) {
    struct Case {
        const char* name;
        const char* key;
        std::size_t size;
        int partsInFlight;
    };
    const Case cases[] = {
        {"four parts, the last of 5 bytes", "rio/a.bin", 13 * kMiB + 5, 0},
        {"two whole parts, one at a time", "rio/b.bin", 8 * kMiB, 1},
        {"non-ASCII key with spaces", "照片/大 文件.bin", 5 * kMiB, 2},
        {"one part", "rio/small.bin", 1000, 16},
    };
    std::uint32_t seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetSeen();
        const std::string content = Content(c.size, ++seed);
        extra_.partsInFlight = c.partsInFlight;
        Qiniu_Io_PutRet ret{};
        Qiniu_Error error = Put(c.key, WriteFile("parts.bin", content), Token(), &ret);
        ASSERT_EQ(error.code, 200) << error.message << "\n" << Body();
        EXPECT_STREQ(error.message, "OK");
        ASSERT_NE(ret.hash, nullptr);
        EXPECT_EQ(ret.hash, ClientEtagOf(content));
        EXPECT_STREQ(ret.key, c.key);
        std::string stored;
        ASSERT_TRUE(server().ReadObject(c.key, &stored));
        EXPECT_TRUE(stored == content);
        EXPECT_EQ(Header().rfind("HTTP/1.1 200", 0), 0u) << Header();
        EXPECT_TRUE(Contains(Body(), ClientEtagOf(content))) << Body();

        EXPECT_EQ(Seen("initiate").size(), 1u);
        EXPECT_EQ(Seen("complete").size(), 1u);
        std::vector<sandbox::SeenMultipart> parts = Seen("part");
        ASSERT_EQ(parts.size(), PartsOf(c.size));
        std::uint64_t total = 0;
        for (const auto& part : parts) {
            total += part.size;
            // The object's hash checks 4 MiB parts end to end; an MD5 each would add nothing.
            EXPECT_FALSE(part.content_md5) << "part " << part.part_number;
        }
        EXPECT_EQ(total, c.size);
        EXPECT_TRUE(Records().empty()) << "the record goes once the upload is complete";
    }
}

TEST_F(RioPutFileTest, NullKeyLetsTheServiceNameTheObjectByItsHash) {
    const std::string content = Content(9 * kMiB + 1, 7);
    Qiniu_Io_PutRet ret{};
    Qiniu_Error error = Put(nullptr, WriteFile("nameless.bin", content), Token(), &ret);
    ASSERT_EQ(error.code, 200) << error.message << "\n" << Body();
    EXPECT_EQ(ret.key, ClientEtagOf(content));
    ASSERT_FALSE(Seen("initiate").empty());
    EXPECT_TRUE(Contains(Seen("initiate")[0].path, "/objects/~/uploads")) << Seen()[0].path;
}

// A flag the progress callback sets, as a user's cancel button would.
struct CancelOnProgress {
    std::atomic<int> flag{0};
    std::int64_t after = 0;  // bytes sent before the flag is set
    std::vector<std::int64_t> sent;
    std::chrono::steady_clock::time_point set_at{};
};

void SetFlagAfter(void* recvr, std::int64_t sent, std::int64_t) {
    auto* cancel = static_cast<CancelOnProgress*>(recvr);
    cancel->sent.push_back(sent);
    if (sent >= cancel->after && cancel->flag.load() == 0) {
        cancel->set_at = std::chrono::steady_clock::now();
        cancel->flag.store(1);
    }
}

TEST_F(RioPutFileTest, FormUploadCancelsToo) {
    // A slow answer: the upload would wait for it without the cancel.
    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.delay = std::chrono::seconds(30);
    server().SetStorageFault(fault);
    CancelOnProgress cancel;
    cancel.after = 1;
    Qiniu_Io_PutExtra extra{SetFlagAfter, &cancel, &cancel.flag, 0, nullptr, 0};
    const auto start = std::chrono::steady_clock::now();
    Qiniu_Error error =
        Qiniu_Io_PutFile(&client_, nullptr, Token().c_str(), "form-cancel.bin",
                         WriteFile("form-cancel.bin", Content(2 * kMiB, 5)).c_str(), &extra);
    EXPECT_EQ(error.code, Qiniu_Err_Cancelled);
    EXPECT_STREQ(error.message, "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::string stored;
    EXPECT_FALSE(server().ReadObject("form-cancel.bin", &stored));
}

class RioResumeTest : public RioPutFileTest {
protected:
    // Uploads path under key one part at a time and cancels as soon as `stored` parts are stored
    // (by this call and earlier ones); returns the part numbers the record kept.
    std::vector<int> Interrupt(const char* key, const std::string& path, int stored = 1) {
        CancelOnProgress cancel;
        cancel.after = stored * 4 * kMiB + 1;
        extra_.partsInFlight = 1;
        extra_.notify = SetFlagAfter;
        extra_.notifyRecvr = &cancel;
        extra_.cancel = &cancel.flag;
        Qiniu_Error error = Put(key, path);
        extra_ = Qiniu_Rio_PutExtra{};
        extra_.recordDir = records_.c_str();
        EXPECT_EQ(error.code, Qiniu_Err_Cancelled) << error.message;
        EXPECT_STREQ(error.message, "cancelled");
        std::vector<int> parts = RecordedParts();
        EXPECT_FALSE(parts.empty());
        ForgetSeen();
        return parts;
    }
};

void Record(void* recvr, std::int64_t sent, std::int64_t) {
    static_cast<std::vector<std::int64_t>*>(recvr)->push_back(sent);
}

TEST_F(RioResumeTest, InterruptedUploadSendsOnlyTheMissingPartsAfterwards) {
    const std::string content = Content(13 * kMiB + 5, 21);
    const std::string path = WriteFile("resume.bin", content);
    const std::vector<int> kept = Interrupt("rio/resume.bin", path);
    std::string stored;
    EXPECT_FALSE(server().ReadObject("rio/resume.bin", &stored));

    std::vector<std::int64_t> progress;
    extra_.notify = Record;
    extra_.notifyRecvr = &progress;
    Qiniu_Io_PutRet ret{};
    Qiniu_Error error = Put("rio/resume.bin", path, Token(), &ret);
    ASSERT_EQ(error.code, 200) << error.message << "\n" << Body();
    EXPECT_EQ(ret.hash, ClientEtagOf(content));
    ASSERT_TRUE(server().ReadObject("rio/resume.bin", &stored));
    EXPECT_TRUE(stored == content);

    EXPECT_TRUE(Seen("initiate").empty());
    std::vector<sandbox::SeenMultipart> parts = StoredParts();
    EXPECT_EQ(parts.size(), 4 - kept.size());
    for (const auto& part : parts) {
        EXPECT_EQ(std::count(kept.begin(), kept.end(), part.part_number), 0) << part.part_number;
    }
    // The parts stored before count as sent from the first report on.
    ASSERT_FALSE(progress.empty());
    EXPECT_GE(progress.front(), static_cast<std::int64_t>(kept.size() * 4 * kMiB));
    EXPECT_EQ(progress.back(), static_cast<std::int64_t>(content.size()));
    EXPECT_TRUE(Records().empty());
}

TEST_F(RioResumeTest, ForgottenUploadStartsOverOnce) {
    const std::string content = Content(13 * kMiB + 5, 31);
    const std::string path = WriteFile("forgotten.bin", content);
    Interrupt("rio/forgotten.bin", path);
    server().ExpireUploads();

    Qiniu_Error error = Put("rio/forgotten.bin", path);
    ASSERT_EQ(error.code, 200) << error.message << "\n" << Body();
    std::string stored;
    ASSERT_TRUE(server().ReadObject("rio/forgotten.bin", &stored));
    EXPECT_TRUE(stored == content);
    // Every part in flight may hear 612; one new upload follows all the same.
    std::size_t forgotten = 0;
    for (const auto& request : Seen()) forgotten += request.status == 612;
    EXPECT_GE(forgotten, 1u);
    EXPECT_EQ(Seen("initiate").size(), 1u);
    EXPECT_EQ(StoredParts().size(), 4u);
    EXPECT_TRUE(Records().empty());

    // A service that forgets every upload at once: one new upload, then the answer stands.
    ForgetSeen();
    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.status = 612;
    fault.error = "no such uploadId";
    fault.after_part = 0;
    fault.part = 1;
    server().SetStorageFault(fault);
    error = Put("rio/forgotten-twice.bin", path);
    EXPECT_EQ(error.code, 612);
    EXPECT_STREQ(error.message, "no such uploadId");
    EXPECT_EQ(Seen("initiate").size(), 2u);
    EXPECT_TRUE(Records().empty()) << "a record of a forgotten upload is of no use";
}

TEST_F(RioResumeTest, ChangedFileStartsOver) {
    const std::string path = WriteFile("changed.bin", Content(13 * kMiB + 5, 41));
    Interrupt("rio/changed.bin", path);
    // Other bytes of the same size, written a second later.
    const std::string content = Content(13 * kMiB + 5, 42);
    WriteFile("changed.bin", content);
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));

    Qiniu_Io_PutRet ret{};
    Qiniu_Error error = Put("rio/changed.bin", path, Token(), &ret);
    ASSERT_EQ(error.code, 200) << error.message << "\n" << Body();
    EXPECT_EQ(ret.hash, ClientEtagOf(content));
    std::string stored;
    ASSERT_TRUE(server().ReadObject("rio/changed.bin", &stored));
    EXPECT_TRUE(stored == content);
    EXPECT_EQ(Seen("initiate").size(), 1u);
    EXPECT_EQ(StoredParts().size(), 4u);
}

// Other bytes of the same size with the old modification time put back (touch -r): the record
// still looks like the file's, but the stored parts are of other bytes and are sent again.
TEST_F(RioResumeTest, RewrittenFileWithItsTimePutBackSendsThePartsAgain) {
    const std::string path = WriteFile("rewritten.bin", Content(13 * kMiB + 5, 45));
    const std::vector<int> kept = Interrupt("rio/rewritten.bin", path);
    const std::string content = Content(13 * kMiB + 5, 46);
    zolvane_test::RewriteInPlace(path, content, fs::last_write_time(path));

    Qiniu_Io_PutRet ret{};
    Qiniu_Error error = Put("rio/rewritten.bin", path, Token(), &ret);
    ASSERT_EQ(error.code, 200) << error.message << "\n" << Body();
    EXPECT_EQ(ret.hash, ClientEtagOf(content));
    std::string stored;
    ASSERT_TRUE(server().ReadObject("rio/rewritten.bin", &stored));
    EXPECT_TRUE(stored == content);
    EXPECT_EQ(StoredParts().size(), 4u) << "the parts stored before are of other bytes";
}

// Rewritten in place while its parts go: the parts sent are of two versions, so nothing is
// completed, and the file is named.
TEST_F(RioPutFileTest, FileRewrittenWhileSentIsNotCompleted) {
    const std::string path = WriteFile("rewritten-live.bin", Content(13 * kMiB + 5, 47));
    struct Rewrite {
        std::string path;
        bool done = false;
    } rewrite{path};
    extra_.partsInFlight = 1;
    extra_.notifyRecvr = &rewrite;
    extra_.notify = [](void* recvr, std::int64_t sent, std::int64_t) {
        auto* r = static_cast<Rewrite*>(recvr);
        if (sent <= static_cast<std::int64_t>(4 * kMiB) || r->done) return;
        zolvane_test::RewriteInPlace(r->path, Content(13 * kMiB + 5, 48));
        r->done = true;
    };
    Qiniu_Error error = Put("rio/rewritten-live.bin", path);
    EXPECT_TRUE(rewrite.done);
    EXPECT_EQ(error.code, Qiniu_Err_LocalFile) << error.message;
    EXPECT_TRUE(Contains(error.message, "\"" + path + "\"")) << error.message;
    EXPECT_TRUE(Contains(error.message, "modified while it was read")) << error.message;
    EXPECT_TRUE(Seen("complete").empty());
    std::string stored;
    EXPECT_FALSE(server().ReadObject("rio/rewritten-live.bin", &stored));
}

// A record another local user could have planted (with their own token and bytes, so that our
// next call would complete their upload) is not used: the upload starts from scratch, and says
// why on standard error.
TEST_F(RioResumeTest, RecordsOthersCanWriteAreNotUsed) {
    const struct {
        const char* name;
        bool folder;  // else the record itself
        unsigned mode;
        const char* why;
    } cases[] = {
        {"folder anyone can write", true, 0777, "others can write to it (mode 0777)"},
        {"folder the group can write", true, 0770, "mode 0770"},
        {"record anyone can write", false, 0666, "mode 0666"},
    };
    std::uint32_t seed = 140;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = Content(13 * kMiB + 5, ++seed);
        const std::string path = WriteFile("planted.bin", content);
        const std::string key = std::string("rio/planted-") + std::to_string(seed) + ".bin";
        Interrupt(key.c_str(), path);
        ASSERT_EQ(Records().size(), 1u);
        const fs::path target = c.folder ? records_ : Records()[0];
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);

        testing::internal::CaptureStderr();
        Qiniu_Error error = Put(key.c_str(), path);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(error.code, 200) << error.message << "\n" << Body();
        std::string stored;
        ASSERT_TRUE(server().ReadObject(key, &stored));
        EXPECT_TRUE(stored == content);
        EXPECT_EQ(Seen("initiate").size(), 1u) << "a new upload, not the recorded one";
        EXPECT_EQ(StoredParts().size(), 4u);
        EXPECT_TRUE(Contains(said, target.string())) << said;
        EXPECT_TRUE(Contains(said, c.why)) << said;
        ASSERT_EQ(::chmod(records_.c_str(), 0700), 0);
        fs::remove_all(records_);
    }
}

// The record is written under a fresh name of its own and renamed: a link planted at the name
// an earlier version wrote aside to (<record>.new) cannot send the record into another file.
TEST_F(RioResumeTest, LinkPlantedBesideTheRecordIsNotWrittenThrough) {
    const std::string path = WriteFile("linked.bin", Content(13 * kMiB + 5, 151));
    Interrupt("rio/linked.bin", path);
    ASSERT_EQ(Records().size(), 1u);
    const fs::path record = Records()[0];
    const std::string victim = WriteFile("victim.txt", "the user's own file\n");
    fs::create_hard_link(victim, record.string() + ".new");
    fs::create_symlink(victim, record.string() + ".tmp");

    Qiniu_Error error = Put("rio/linked.bin", path);
    ASSERT_EQ(error.code, 200) << error.message << "\n" << Body();
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own file\n");
}

std::vector<int> Sorted(std::vector<int> parts) {
    std::sort(parts.begin(), parts.end());
    return parts;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A crash or a full disk can leave the last line beside the record without its end. The next
// part stored must not be joined to it: the line made of both could not be read, and with it
// every part the record holds would be lost. Cut short, the line costs its own part alone.
TEST_F(RioResumeTest, TornLastLineCostsThatPartAlone) {
    const std::string content = Content(32 * kMiB + 5, 171);  // 9 parts
    const std::string path = WriteFile("torn.bin", content);
    // Parts 1 to 3 in the record as written whole, 4 and 5 appended a line each beside it.
    ASSERT_EQ(Sorted(Interrupt("rio/torn.bin", path, 5)), (std::vector<int>{1, 2, 3, 4, 5}));
    ASSERT_EQ(Records().size(), 1u);
    const fs::path lines = Records()[0].string() + ".parts";
    std::string appended = ReadText(lines);
    ASSERT_EQ(std::count(appended.begin(), appended.end(), '\n'), 2) << appended;
    appended.resize(appended.size() - 40);
    std::ofstream(lines, std::ios::binary | std::ios::trunc) << appended;

    // The fifth part is sent again, its line appended after the torn one.
    EXPECT_EQ(Sorted(Interrupt("rio/torn.bin", path, 5)), (std::vector<int>{1, 2, 3, 4, 5}));

    testing::internal::CaptureStderr();
    Qiniu_Io_PutRet ret{};
    Qiniu_Error error = Put("rio/torn.bin", path, Token(), &ret);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(error.code, 200) << error.message << "\n" << Body();
    EXPECT_EQ(ret.hash, ClientEtagOf(content));
    std::string stored;
    ASSERT_TRUE(server().ReadObject("rio/torn.bin", &stored));
    EXPECT_TRUE(stored == content);
    EXPECT_TRUE(Seen("initiate").empty()) << "the recorded upload goes on";
    std::vector<int> sent;
    for (const auto& part : StoredParts()) sent.push_back(part.part_number);
    EXPECT_EQ(Sorted(sent), (std::vector<int>{6, 7, 8, 9}));
    EXPECT_EQ(said, "");
}

// A record that is not used is said to be so on standard error, once, with why; the upload then
// sends the whole file.
TEST_F(RioResumeTest, RecordThatIsNotUsedIsSaidToBeSo) {
    const struct {
        const char* name;
        std::function<void(const fs::path& record, const std::string& file)> spoil;
        const char* why;
    } cases[] = {
        {"not JSON",
         [](const fs::path& record, const std::string&) {
             std::ofstream(record, std::ios::binary | std::ios::trunc) << "{\"version\":1,";
         },
         "it is not a resume record of this version"},
        {"file touched",
         [](const fs::path&, const std::string& file) {
             fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
         },
         "modification time changed"},
    };
    std::uint32_t seed = 180;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = Content(9 * kMiB, ++seed);
        const std::string path = WriteFile("dropped.bin", content);
        const std::string key = "rio/dropped-" + std::to_string(seed) + ".bin";
        Interrupt(key.c_str(), path);
        ASSERT_EQ(Records().size(), 1u);
        const fs::path record = Records()[0];
        c.spoil(record, path);

        testing::internal::CaptureStderr();
        Qiniu_Error error = Put(key.c_str(), path);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(error.code, 200) << error.message << "\n" << Body();
        EXPECT_EQ(StoredParts().size(), 3u);
        EXPECT_EQ(said.rfind("zolvane: the resume record " + record.string() + " is not used: ", 0),
                  0u)
            << said;
        EXPECT_TRUE(Contains(said, c.why)) << said;
        EXPECT_TRUE(Contains(said, "; the upload starts over\n")) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

// What the re-check of stored parts reports, and a flag it sets after some of them, as a user
// pressing Cancel while it runs would.
struct CheckWatch {
    std::atomic<int> flag{0};
    std::int64_t cancel_after = -1;  // bytes checked; -1: never
    std::vector<std::pair<std::int64_t, std::int64_t>> checks;
    std::vector<std::int64_t> sent;
};

void Checked(void* recvr, std::int64_t checked, std::int64_t total) {
    auto* watch = static_cast<CheckWatch*>(recvr);
    watch->checks.emplace_back(checked, total);
    if (watch->cancel_after >= 0 && checked >= watch->cancel_after) watch->flag.store(1);
}

void Sent(void* recvr, std::int64_t sent, std::int64_t) {
    static_cast<CheckWatch*>(recvr)->sent.push_back(sent);
}

// A resumed upload reads its stored parts again before sending; a cancel meanwhile keeps every
// part it has not seen to differ, and the next call goes on with all of them.
TEST_F(RioResumeTest, CancelWhileStoredPartsAreCheckedKeepsThemAll) {
    const std::string content = Content(28 * kMiB + 5, 191);  // 8 parts
    const std::string path = WriteFile("rechecked.bin", content);
    const std::vector<int> kept = Sorted(Interrupt("rio/rechecked.bin", path, 6));
    ASSERT_EQ(kept, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    const std::int64_t stored_bytes = 6 * 4 * static_cast<std::int64_t>(kMiB);

    CheckWatch watch;
    watch.cancel_after = 2 * 4 * static_cast<std::int64_t>(kMiB);
    extra_.notifyCheck = Checked;
    extra_.notify = Sent;
    extra_.notifyRecvr = &watch;
    extra_.cancel = &watch.flag;
    Qiniu_Error error = Put("rio/rechecked.bin", path);
    EXPECT_EQ(error.code, Qiniu_Err_Cancelled) << error.message;
    EXPECT_STREQ(error.message, "cancelled");
    EXPECT_EQ(Sorted(RecordedParts()), kept);
    // Nothing is sent before the parts are checked; what the sandbox logged late is the part
    // the interrupted call dropped.
    EXPECT_TRUE(StoredParts().empty());
    EXPECT_TRUE(Seen("initiate").empty());
    EXPECT_TRUE(Seen("complete").empty());
    ASSERT_GE(watch.checks.size(), 3u);
    EXPECT_EQ(watch.checks.front(), std::make_pair(std::int64_t{0}, stored_bytes));
    EXPECT_EQ(watch.checks.back().first, watch.cancel_after) << "the check stops at the cancel";
    EXPECT_TRUE(watch.sent.empty());

    // Uninterrupted, the check runs to its end before the first report of the upload.
    CheckWatch all;
    extra_.notifyRecvr = &all;
    extra_.cancel = nullptr;
    Qiniu_Io_PutRet ret{};
    error = Put("rio/rechecked.bin", path, Token(), &ret);
    ASSERT_EQ(error.code, 200) << error.message << "\n" << Body();
    EXPECT_EQ(ret.hash, ClientEtagOf(content));
    EXPECT_TRUE(Seen("initiate").empty());
    EXPECT_EQ(StoredParts().size(), 2u);
    ASSERT_FALSE(all.checks.empty());
    EXPECT_EQ(all.checks.back(), std::make_pair(stored_bytes, stored_bytes));
    for (std::size_t i = 1; i < all.checks.size(); ++i) {
        EXPECT_LE(all.checks[i - 1].first, all.checks[i].first);
    }
    ASSERT_FALSE(all.sent.empty());
    EXPECT_EQ(all.sent.front(), stored_bytes);
}

// Two calls for the same file and key at once (two windows, two processes): both store it, one
// after the other, and neither fails over the record they share.
TEST_F(RioPutFileTest, SameUploadTwiceAtOnceBothSucceed) {
    const std::string content = Content(9 * kMiB + 3, 161);
    const std::string path = WriteFile("twice.bin", content);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Qiniu_Error errors[2] = {};
        std::string messages[2];
        std::vector<std::thread> calls;
        testing::internal::CaptureStderr();
        for (int i = 0; i < 2; ++i) {
            calls.emplace_back([&, i] {
                Qiniu_Client client;
                (void)qiniu_test::InitClientFor(&client, server());
                Qiniu_Rio_PutExtra extra{};
                extra.recordDir = records_.c_str();
                errors[i] = Qiniu_Rio_PutFile(&client, nullptr, Token().c_str(), "rio/twice.bin",
                                              path.c_str(), &extra);
                messages[i] = errors[i].message;
                Qiniu_Client_Cleanup(&client);
            });
        }
        for (std::thread& call : calls) call.join();
        (void)testing::internal::GetCapturedStderr();
        for (int i = 0; i < 2; ++i) EXPECT_EQ(errors[i].code, 200) << messages[i];
        std::string stored;
        ASSERT_TRUE(server().ReadObject("rio/twice.bin", &stored));
        EXPECT_TRUE(stored == content);
        EXPECT_TRUE(Records().empty());
    }
}

// The second of two calls for the same file and key at once waits for the first; once that one
// has completed the upload, the second finds it done, says so, and sends nothing.
TEST_F(RioPutFileTest, SecondOfTwoAtOnceFindsTheUploadDone) {
    const std::string content = Content(13 * kMiB + 7, 165);
    const std::string path = WriteFile("waited.bin", content);
    // A slow link, so that the second call comes while the first one's parts are on the way.
    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.rate = 4 << 20;
    server().SetStorageFault(fault);
    struct Call {
        Qiniu_Error error{};
        std::string message;
        std::string hash;
        std::string key;
    } calls[2];
    std::atomic<bool> first_sending{false};
    auto upload = [&](Call* call, Qiniu_Rio_PutExtra extra) {
        Qiniu_Client client;
        (void)qiniu_test::InitClientFor(&client, server());
        extra.recordDir = records_.c_str();
        Qiniu_Io_PutRet ret{};
        call->error = Qiniu_Rio_PutFile(&client, &ret, Token().c_str(), "rio/waited.bin",
                                        path.c_str(), &extra);
        call->message = call->error.message;
        if (ret.hash != nullptr) call->hash = ret.hash;
        if (ret.key != nullptr) call->key = ret.key;
        Qiniu_Client_Cleanup(&client);
    };
    testing::internal::CaptureStderr();
    Qiniu_Rio_PutExtra first{};
    first.notifyRecvr = &first_sending;
    first.notify = [](void* recvr, std::int64_t sent, std::int64_t) {
        if (sent > 0) static_cast<std::atomic<bool>*>(recvr)->store(true);
    };
    std::thread one(upload, &calls[0], first);
    while (!first_sending.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread two(upload, &calls[1], Qiniu_Rio_PutExtra{});
    one.join();
    two.join();
    const std::string said = testing::internal::GetCapturedStderr();
    for (const Call& call : calls) {
        EXPECT_EQ(call.error.code, 200) << call.message;
        EXPECT_EQ(call.hash, ClientEtagOf(content));
        EXPECT_EQ(call.key, "rio/waited.bin");
    }
    EXPECT_EQ(StoredParts().size(), 4u) << "the file's four parts, sent once";
    EXPECT_EQ(Seen("initiate").size(), 1u);
    EXPECT_EQ(Seen("complete").size(), 1u);
    EXPECT_TRUE(Contains(said, "waiting for the same upload, running elsewhere")) << said;
    EXPECT_TRUE(Contains(said, "stored the file meanwhile: nothing is sent")) << said;
    std::string stored;
    ASSERT_TRUE(server().ReadObject("rio/waited.bin", &stored));
    EXPECT_TRUE(stored == content);
    EXPECT_TRUE(Records().empty()) << "the word left for the waiting call goes with it";

    // A later call, which waited for no one, sends the file again.
    ForgetSeen();
    server().SetStorageFault({});
    ASSERT_EQ(Put("rio/waited.bin", path).code, 200);
    EXPECT_EQ(StoredParts().size(), 4u);
}

TEST_F(RioPutFileTest, PartFailingOnceIsSentAgain) {
    struct Case {
        const char* name;
        int status;
        bool drop;
        int part;
    };
    const Case cases[] = {
        {"503", 503, false, 2},
        {"599", 599, false, 1},
        {"406 (MD5 mismatch)", 406, false, 3},
        {"dropped connection", 0, true, 3},
    };
    const std::string content = Content(9 * kMiB, 51);
    const std::string path = WriteFile("retried.bin", content);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetSeen();
        sandbox::StorageFault fault;
        fault.enabled = true;
        fault.status = c.status;
        fault.error = "passing trouble";
        fault.drop = c.drop;
        fault.part = c.part;
        fault.times = 1;
        server().SetStorageFault(fault);
        const std::string key = "rio/retried-" + std::to_string(++n) + ".bin";
        Qiniu_Error error = Put(key.c_str(), path);
        ASSERT_EQ(error.code, 200) << error.message << "\n" << Body();
        std::string stored;
        ASSERT_TRUE(server().ReadObject(key, &stored));
        EXPECT_TRUE(stored == content);
        EXPECT_EQ(Seen("part").size(), 3u + 1u);
    }
}

TEST_F(RioPutFileTest, RefusalsAreNotSentAgain) {
    const std::string path = WriteFile("refused.bin", Content(9 * kMiB, 61));
    std::string forged = Token();
    std::size_t sign_at = forged.find(':') + 1;
    forged[sign_at] = forged[sign_at] == 'A' ? 'B' : 'A';
    Qiniu_Error error = Put("rio/refused-1.bin", path, forged);
    EXPECT_EQ(error.code, 401);
    EXPECT_FALSE(std::string(error.message).empty());
    EXPECT_FALSE(Contains(error.message, forged));
    EXPECT_EQ(Seen().size(), 1u);
    EXPECT_EQ(Header().rfind("HTTP/1.1 401", 0), 0u) << Header();

    struct Case {
        int status;
        const char* error;
    };
    for (const Case& c :
         {Case{401, "token out of date"}, Case{403, "forbidden"}, Case{400, "bad part"}}) {
        SCOPED_TRACE(c.status);
        ForgetSeen();
        sandbox::StorageFault fault;
        fault.enabled = true;
        fault.status = c.status;
        fault.error = c.error;
        fault.part = 2;
        server().SetStorageFault(fault);
        extra_.partsInFlight = 1;
        error = Put("rio/refused-2.bin", path);
        EXPECT_EQ(error.code, c.status);
        EXPECT_STREQ(error.message, c.error);
        int second = 0;
        for (const auto& part : Seen("part")) second += part.part_number == 2;
        EXPECT_EQ(second, 1);
        EXPECT_TRUE(Seen("complete").empty());
        EXPECT_EQ(RecordedParts(), std::vector<int>{1}) << "the record stays for a later try";
        fs::remove_all(records_);
    }
    server().SetStorageFault({});

    // Insert-only scope: other content under an existing key is refused at completion.
    ASSERT_EQ(Qiniu_Io_PutFile(&client_, nullptr, Token().c_str(), "rio/taken.bin",
                               WriteFile("first.bin", "first").c_str(), nullptr)
                  .code,
              200);
    ForgetSeen();
    error = Put("rio/taken.bin", path);
    EXPECT_EQ(error.code, 614);
    EXPECT_EQ(Seen("complete").size(), 1u);
    EXPECT_EQ(Header().rfind("HTTP/1.1 614", 0), 0u) << Header();
    std::string stored;
    ASSERT_TRUE(server().ReadObject("rio/taken.bin", &stored));
    EXPECT_EQ(stored, "first");
}

TEST_F(RioPutFileTest, CancelStopsPartsInFlightWithinASecondAndKeepsTheRecord) {
    // A slow link, so that four parts are on the way when the flag is set.
    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.rate = 1 << 20;
    server().SetStorageFault(fault);
    CancelOnProgress cancel;
    cancel.after = kMiB;
    extra_.notify = SetFlagAfter;
    extra_.notifyRecvr = &cancel;
    extra_.cancel = &cancel.flag;
    Qiniu_Error error =
        Put("rio/cancelled.bin", WriteFile("cancelled.bin", Content(16 * kMiB, 71)));
    const auto returned = std::chrono::steady_clock::now();
    EXPECT_EQ(error.code, Qiniu_Err_Cancelled);
    EXPECT_STREQ(error.message, "cancelled");
    EXPECT_LT(returned - cancel.set_at, std::chrono::seconds(1));
    EXPECT_EQ(Records().size(), 1u);
    EXPECT_TRUE(Seen("complete").empty());
}

TEST_F(RioPutFileTest, StalledServiceFailsAfterTheNoProgressBound) {
    // Every part is read, then never answered.
    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.delay = std::chrono::minutes(5);
    fault.after_part = 0;
    server().SetStorageFault(fault);
    client_.stallSeconds = 2;
    const auto start = std::chrono::steady_clock::now();
    Qiniu_Error error = Put("rio/stalled.bin", WriteFile("stalled.bin", Content(5 * kMiB, 81)));
    EXPECT_EQ(error.code, Qiniu_Err_NoResponse);
    EXPECT_STRNE(error.message, "");
    // No part is tried again once nothing moved for the bound. libcurl notices a stall a few
    // seconds late (about 8 s here for a bound of 2 s, as for the form upload); three tries
    // would take over 20 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(Header(), "");
    EXPECT_EQ(Body(), "");
}

// A storage service of the test's own over TLS with the sandbox's certificate, speaking the
// multipart upload as the service does unless an answer of a kind is replaced.
class HostileMultipart {
public:
    using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;
    enum Kind { kInitiate, kPart, kComplete };

    HostileMultipart(const sandbox::Sandbox& box, const std::string& etag, const std::string& key)
        : peer_(box) {
        answers_[kInitiate] = Json(R"({"uploadId":"up-1","expireAt":)" +
                                   std::to_string(NowSeconds() + 7 * 24 * 3600) + "}");
        answers_[kPart] = Json(R"({"etag":"part-etag"})");
        answers_[kComplete] = Json(R"({"hash":")" + etag + R"(","key":")" + key + R"("})");
        httplib::SSLServer& server = peer_.server();
        server.Post(R"(/buckets/[^/]+/objects/[^/]+/uploads)",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        Serve(kInitiate, req, res);
                    });
        server.Put(R"(/buckets/[^/]+/objects/[^/]+/uploads/[^/]+/\d+)",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       Serve(kPart, req, res);
                   });
        server.Post(R"(/buckets/[^/]+/objects/[^/]+/uploads/[^/]+)",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        Serve(kComplete, req, res);
                    });
        peer_.Start();
    }
    ~HostileMultipart() { stopping_ = true; }
    bool ok() const { return peer_.ok(); }
    std::string url() const { return peer_.url(); }
    void SetAnswer(Kind kind, Answer answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[kind] = std::move(answer);
    }
    // The requests of a kind answered so far.
    int Count(Kind kind) {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_[kind];
    }
    // How often the request of a kind sent most often was sent.
    int MostTries(Kind kind) {
        std::lock_guard<std::mutex> lock(mutex_);
        int most = 0;
        for (const auto& [path, tries] : tries_[kind]) most = std::max(most, tries);
        return most;
    }
    // Paths of every request, in order.
    std::vector<std::string> Paths() {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_;
    }
    // Ends dripping answers at once.
    const std::atomic<bool>& stopping() const { return stopping_; }

    static Answer Json(std::string body, int status = 200) {
        return [body, status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        };
    }

private:
    void Serve(Kind kind, const httplib::Request& req, httplib::Response& res) {
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counts_[kind];
            ++tries_[kind][req.path];
            paths_.push_back(req.path);
            answer = answers_[kind];
        }
        answer(req, res);
    }

    std::mutex mutex_;
    Answer answers_[3];
    int counts_[3] = {};
    std::map<std::string, int> tries_[3];
    std::vector<std::string> paths_;
    std::atomic<bool> stopping_{false};
    qiniu_test::TlsPeer peer_;  // last: it stops before what its handlers use goes
};

// An answer that arrives two bytes a second, for as long as the client waits.
HostileMultipart::Answer Drip(const HostileMultipart& peer) {
    return [&peer](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "application/json", [&peer](std::size_t, httplib::DataSink& sink) {
                for (int i = 0; i < 600 && !peer.stopping(); ++i) {
                    if (!sink.write("  ", 2)) return false;
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                }
                sink.done();
                return true;
            });
    };
}

HostileMultipart::Answer ManyHeaders(int count, std::size_t size) {
    return [=](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < count; ++i) {
            res.set_header("X-Filler-" + std::to_string(i), std::string(size, 'h'));
        }
        res.set_content(R"({"etag":"part-etag"})", "application/json");
    };
}

// Answers a peer may give that must not be taken for an upload, nor tried over and over.
TEST_F(RioPutFileTest, HostileMultipartAnswersAreRefusedOnce) {
    const std::string content = Content(5 * kMiB, 501);
    const std::string path = WriteFile("hostile-rio.bin", content);
    const std::string etag = ClientEtagOf(content);
    using Peer = HostileMultipart;
    struct Case {
        const char* name;
        Peer::Kind kind;
        std::function<Peer::Answer(const Peer&)> answer;
        int code;
        const char* message;
        int tries;  // of the request sent most often among those of the kind replaced
        bool record_kept;
    };
    auto fixed = [](Peer::Answer answer) { return [answer](const Peer&) { return answer; }; };
    const Case cases[] = {
        // "." and ".." are steps in a path: the parts would go outside /uploads/.
        {"upload id ..", Peer::kInitiate,
         fixed(Peer::Json(R"({"uploadId":"..","expireAt":1900000000})")), Qiniu_Err_BadReply,
         "uploadId", 1, false},
        {"upload id .", Peer::kInitiate,
         fixed(Peer::Json(R"({"uploadId":".","expireAt":1900000000})")), Qiniu_Err_BadReply,
         "uploadId", 1, false},
        {"expiry at -2^63", Peer::kInitiate,
         fixed(Peer::Json(R"({"uploadId":"up-1","expireAt":-9223372036854775808})")),
         Qiniu_Err_BadReply, "expireAt", 1, false},
        {"an etag of a megabyte", Peer::kPart,
         fixed(Peer::Json(R"({"etag":")" + std::string(1000 * 1000, 'e') + R"("})")),
         Qiniu_Err_BadReply, "etag", 1, true},
        // Past our cap on the header block, and past libcurl's own limit of one header line,
        // which it calls running out of memory.
        {"many headers", Peer::kPart, fixed(ManyHeaders(4000, 100)), Qiniu_Err_BadReply,
         "response header too large", 1, true},
        {"one huge header", Peer::kPart, fixed(ManyHeaders(1, 200 * 1024)), Qiniu_Err_BadReply,
         "response header too large", 1, true},
        // Answered 200, the upload is used up: its record would only complete it again.
        {"completed under another key", Peer::kComplete,
         fixed(Peer::Json(R"({"hash":")" + etag + R"(","key":"elsewhere"})")),
         Qiniu_Err_KeyMismatch, "elsewhere", 1, false},
        {"completed with another hash", Peer::kComplete,
         fixed(Peer::Json(R"({"hash":"FhOtHeR","key":"rio/hostile.bin"})")), Qiniu_Err_HashMismatch,
         "FhOtHeR", 1, false},
        // Dripped answers end at the answer's deadline, whatever their pace.
        {"completion dripped", Peer::kComplete, Drip, Qiniu_Err_NoResponse, "within 2 s", 3, true},
        {"part dripped", Peer::kPart, Drip, Qiniu_Err_NoResponse, "within 2 s", 3, true},
    };
    client_.answerSeconds = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(server(), etag, "rio/hostile.bin");
        ASSERT_TRUE(peer.ok());
        ASSERT_TRUE(Qiniu_Client_SetUpHost(&client_, peer.url().c_str()));
        peer.SetAnswer(c.kind, c.answer(peer));
        extra_.partsInFlight = 1;
        const auto start = std::chrono::steady_clock::now();
        Qiniu_Io_PutRet ret{};
        Qiniu_Error error = Put("rio/hostile.bin", path, Token(), &ret);
        EXPECT_EQ(error.code, c.code) << error.message;
        EXPECT_TRUE(Contains(error.message, c.message)) << error.message;
        EXPECT_FALSE(Contains(error.message, "ut of memory")) << error.message;
        EXPECT_EQ(ret.hash, nullptr);
        EXPECT_EQ(peer.MostTries(c.kind), c.tries) << testing::PrintToString(peer.Paths());
        if (c.kind == Peer::kInitiate) {
            EXPECT_EQ(peer.Count(Peer::kPart), 0);
        }
        EXPECT_EQ(!Records().empty(), c.record_kept);
        // Generous: three tries of a 2 s deadline, with pauses, on a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        fs::remove_all(records_);
    }
}

}  // namespace
