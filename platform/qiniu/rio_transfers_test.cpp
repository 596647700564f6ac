// The transfers of a multipart upload whose parts are larger than one etag block: the object's
// hash cannot be checked then, so each part carries its MD5 for the service to check.
#include "platform/qiniu/rio_transfers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/qiniu/multipart_reply.h"
#include "platform/qiniu/multipart_request.h"
#include "platform/qiniu/qiniu.h"
#include "sandbox/pki.h"
#include "tests/test_support.h"

namespace {

using zolvane_test::Content;
using zolvane_test::kMiB;

// Keeps the upload id and each part's digest and answer.
class Recorder final : public qiniu::RioListener {
public:
    qiniu::RioNext Ended(const qiniu::RioEnded& ended, qiniu::RioStop* stop) override {
        long status = 0;
        (void)curl_easy_getinfo(ended.easy, CURLINFO_RESPONSE_CODE, &status);
        std::string err;
        if (ended.rc != CURLE_OK || status != 200) {
            stop->code = static_cast<int>(status);
            stop->message = ended.exchange.body;
            return qiniu::RioNext{true, std::nullopt};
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

class RioTransfersTest : public zolvane_test::SandboxSuite {};

TEST_F(RioTransfersTest, PartsLargerThanABlockCarryTheirMd5) {
    const std::string content = Content(9 * kMiB, 3);
    const std::string path = (SuiteDir() / "large-parts.bin").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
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
    target.authorization =
        "Authorization: UpToken " +
        server().IssueToken(server().bucket(), zolvane_test::NowSeconds() + 3600);
    target.ca_file = server().ca_file();
    target.stall_s = QINIU_DEFAULT_STALL_SECONDS;
    target.answer_s = QINIU_DEFAULT_ANSWER_SECONDS;
    target.parts_in_flight = 2;

    qiniu::RioTransfers transfers(&target);
    qiniu::RioStop stop;
    ASSERT_TRUE(transfers.Init(&stop)) << stop.message;
    Recorder recorder;
    ASSERT_TRUE(transfers.Run({qiniu::RioTask{qiniu::RioKind::kInitiate}}, "", "", &recorder,
                              &stop))
        << stop.code << " " << stop.message;
    ASSERT_FALSE(recorder.upload_id.empty());
    const std::size_t before = server().MultipartRequests().size();
    ASSERT_TRUE(transfers.Run({qiniu::RioTask{qiniu::RioKind::kPart, 1},
                               qiniu::RioTask{qiniu::RioKind::kPart, 2}},
                              recorder.upload_id, "", &recorder, &stop))
        << stop.code << " " << stop.message;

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

}  // namespace
