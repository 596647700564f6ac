// The transfers of a multipart upload whose parts are larger than one etag block: the object's
// hash cannot be checked then, so each part carries its MD5 for the service to check.
#include "platform/qiniu/rio_transfers.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/qiniu/client_test_support.h"
#include "platform/qiniu/multipart_reply.h"
#include "platform/qiniu/multipart_request.h"
#include "platform/qiniu/qiniu.h"
#include "platform/qiniu/rate_limit.h"
#include "tests/test_support.h"

namespace {

using zolvane_test::Content;
using zolvane_test::kMiB;

// A request that did not end in a 200 stops the run: with its status, or without an answer
// Qiniu_Err_NoResponse, since a result of code 0 would let the run go on.
qiniu::Result Stopped(CURLcode rc, long status, const std::string& message) {
    return qiniu::Failure(
        rc != CURLE_OK || status == 0 ? Qiniu_Err_NoResponse : static_cast<int>(status), message);
}

// Keeps the upload id and each part's digest and answer.
class Recorder final : public qiniu::RioListener {
public:
    qiniu::RioNext Ended(const qiniu::RioEnded& ended) override {
        long status = 0;
        (void)curl_easy_getinfo(ended.easy, CURLINFO_RESPONSE_CODE, &status);
        std::string err;
        if (ended.rc != CURLE_OK || status != 200) {
            return qiniu::RioNext{Stopped(ended.rc, status, ended.exchange.body), std::nullopt};
        }
        if (ended.task.kind == qiniu::RioKind::kInitiate) {
            qiniu::InitiateReply reply;
            EXPECT_TRUE(qiniu::ParseInitiateReply(ended.exchange.body, &reply, &err)) << err;
            upload_id = reply.upload_id;
        } else if (ended.task.kind == qiniu::RioKind::kPart) {
            qiniu::PartReply reply;
            EXPECT_TRUE(qiniu::ParsePartReply(ended.exchange.body, &reply, &err)) << err;
            sent_md5[ended.task.part] = ended.digest.md5;
            stored_md5[ended.task.part] = reply.md5;
        }
        return {};
    }
    void Moved(std::int64_t) override {}

    std::string upload_id;
    std::map<int, std::string> sent_md5;
    std::map<int, std::string> stored_md5;
};

class RioTransfersTest : public qiniu_test::ClientSuite {};

TEST_F(RioTransfersTest, PartsLargerThanABlockCarryTheirMd5) {
    const std::string content = Content(9 * kMiB, 3);
    const std::string path = WriteFile("large-parts.bin", content);
    os::File file;
    os::FileStamp stamp;
    std::string why;
    ASSERT_TRUE(os::OpenRegularFile(path.c_str(), &file, &stamp, &why)) << why;

    qiniu::RioTarget target;
    target.file = &file;
    target.path = path.c_str();
    // Parts this large come only with files above 39 GiB; the plan is made by hand.
    target.plan = qiniu::PartPlan{static_cast<std::int64_t>(content.size()), 8 * kMiB, 2};
    std::string host = server().upload_url();
    target.uploads_url =
        qiniu::UploadsUrl(host, server().bucket(), std::optional<std::string>("rio/large.bin"));
    target.authorization = "Authorization: UpToken " + Token();
    target.ca_file = server().ca_file();
    target.stall_s = QINIU_DEFAULT_STALL_SECONDS;
    target.answer_s = QINIU_DEFAULT_ANSWER_SECONDS;
    target.parts_in_flight = 2;

    qiniu::RioTransfers transfers(&target);
    qiniu::Result ready = transfers.Init();
    ASSERT_FALSE(ready.failed()) << ready.message;
    Recorder recorder;
    qiniu::Result ran =
        transfers.Run({qiniu::RioTask{qiniu::RioKind::kInitiate}}, "", "", &recorder);
    ASSERT_EQ(ran.code, 0) << ran.code << " " << ran.message;
    ASSERT_FALSE(recorder.upload_id.empty());
    const std::size_t before = server().MultipartRequests().size();
    ran = transfers.Run(
        {qiniu::RioTask{qiniu::RioKind::kPart, 1}, qiniu::RioTask{qiniu::RioKind::kPart, 2}},
        recorder.upload_id, "", &recorder);
    ASSERT_EQ(ran.code, 0) << ran.code << " " << ran.message;

    // The sandbox refuses a part whose Content-MD5 is not its bytes', so a 200 with the header
    // seen is the check done.
    const std::vector<sandbox::SeenMultipart> seen = server().MultipartRequests();
    ASSERT_EQ(seen.size(), before + 2);
    for (std::size_t i = before; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i].content_md5) << "part " << seen[i].part_number;
        EXPECT_EQ(seen[i].status, 200);
    }
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(recorder.sent_md5[n].size(), 32u);
        EXPECT_EQ(recorder.sent_md5[n], recorder.stored_md5[n]);
    }
}

// A storage peer of the test's own that holds each part's answer until `together` parts wait
// for theirs (or all that are left), and a little longer, in which any more the client has in
// flight would come too; it counts the most that ever waited at once.
class HoldingPeer {
public:
    HoldingPeer(const sandbox::Sandbox& box, int together, int parts)
        : together_(together), left_(parts), peer_(box) {
        peer_.server().Put(R"(/buckets/[^/]+/objects/[^/]+/uploads/[^/]+/\d+)",
                           [this](const httplib::Request&, httplib::Response& res) {
                               std::unique_lock<std::mutex> hold(lock_);
                               most_ = std::max(most_, ++waiting_);
                               changed_.notify_all();
                               // The bound only keeps a broken client from hanging the test.
                               changed_.wait_for(hold, std::chrono::seconds(10), [this] {
                                   return waiting_ >= std::min(together_, left_);
                               });
                               changed_.wait_for(hold, std::chrono::milliseconds(100),
                                                 [] { return false; });
                               --waiting_;
                               --left_;
                               changed_.notify_all();
                               res.set_content(R"({"etag":"part-etag"})", "application/json");
                           });
        peer_.Start();
    }
    bool ok() const { return peer_.ok(); }
    std::string url() const { return peer_.url(); }
    int most() {
        std::lock_guard<std::mutex> hold(lock_);
        return most_;
    }

private:
    const int together_;
    int left_;  // parts not answered yet
    std::mutex lock_;
    std::condition_variable changed_;
    int waiting_ = 0;
    int most_ = 0;
    qiniu_test::TlsPeer peer_;  // last: it stops before what its handler uses goes
};

class Counter final : public qiniu::RioListener {
public:
    qiniu::RioNext Ended(const qiniu::RioEnded& ended) override {
        long status = 0;
        (void)curl_easy_getinfo(ended.easy, CURLINFO_RESPONSE_CODE, &status);
        if (ended.rc != CURLE_OK || status != 200) {
            return qiniu::RioNext{Stopped(ended.rc, status, curl_easy_strerror(ended.rc)),
                                  std::nullopt};
        }
        ++parts;
        return {};
    }
    void Moved(std::int64_t) override {}
    int parts = 0;
};

// Under a cap too low for every part asked for to keep a pace the service keeps, fewer go at
// once; the transfers never have more in flight than that.
TEST_F(RioTransfersTest, LowCapSendsFewerPartsAtOnce) {
    constexpr int kParts = 8;
    const std::string content = Content(kParts * 1024, 5);
    const std::string path = WriteFile("capped-parts.bin", content);
    os::File file;
    os::FileStamp stamp;
    std::string why;
    ASSERT_TRUE(os::OpenRegularFile(path.c_str(), &file, &stamp, &why)) << why;
    const struct {
        std::int64_t rate;  // the parts' bytes fit in the bucket at once: nothing waits for it
        int asked;
        int together;
    } cases[] = {
        {0, 4, 4},
        {16 << 10, 4, 1},
        {128 << 10, 4, 2},
        {1 << 20, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " B/s, " << c.asked << " asked");
        HoldingPeer peer(server(), c.together, kParts);
        ASSERT_TRUE(peer.ok());
        std::optional<qiniu::RateLimit> rate;
        if (c.rate > 0) rate.emplace(c.rate, qiniu::RioClock::now());
        qiniu::RioTarget target;
        target.file = &file;
        target.path = path.c_str();
        // Parts of 1 KiB, which no plan makes, so that the cap's burst holds them all.
        target.plan = qiniu::PartPlan{static_cast<std::int64_t>(content.size()), 1024, kParts};
        target.uploads_url = qiniu::UploadsUrl(peer.url(), "bucket",
                                               std::optional<std::string>("rio/capped.bin"));
        target.authorization = "Authorization: UpToken t";
        target.ca_file = server().ca_file();
        target.stall_s = QINIU_DEFAULT_STALL_SECONDS;
        target.answer_s = QINIU_DEFAULT_ANSWER_SECONDS;
        target.parts_in_flight = c.asked;
        target.rate = rate ? &*rate : nullptr;

        qiniu::RioTransfers transfers(&target);
        const qiniu::Result ready = transfers.Init();
        ASSERT_FALSE(ready.failed()) << ready.message;
        std::deque<qiniu::RioTask> tasks;
        for (int n = 1; n <= kParts; ++n) tasks.push_back(qiniu::RioTask{qiniu::RioKind::kPart, n});
        Counter counter;
        const qiniu::Result ran = transfers.Run(std::move(tasks), "up-1", "", &counter);
        ASSERT_EQ(ran.code, 0) << ran.code << " " << ran.message;
        EXPECT_EQ(counter.parts, kParts);
        EXPECT_EQ(peer.most(), c.together);
    }
}

}  // namespace
