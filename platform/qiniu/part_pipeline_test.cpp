// Parts read and hashed on worker threads: the bytes and digests the transfers get, in and out
// of order, and the failures they must hear of.
#include "platform/qiniu/part_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "tests/test_base.h"

namespace {

using qiniu::PartPipeline;
using qiniu::ReadyPart;
using zolvane_test::Content;
using zolvane_test::kMiB;

// The pipeline's wake calls, for a test that waits as the transfer loop does.
class Waker {
public:
    std::function<void()> Callback() {
        return [this] {
            const std::lock_guard<std::mutex> hold(lock_);
            ++wakes_;
            woken_.notify_all();
        };
    }
    // Takes part n, waiting for it as long as the pipeline says it comes.
    PartPipeline::Taken Take(PartPipeline& pipeline, int n, ReadyPart* part, std::string* err) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (true) {
            int seen = 0;
            {
                const std::lock_guard<std::mutex> hold(lock_);
                seen = wakes_;
            }
            PartPipeline::Taken taken = pipeline.Take(n, part, err);
            if (taken != PartPipeline::Taken::kNotYet) return taken;
            std::unique_lock<std::mutex> hold(lock_);
            if (!woken_.wait_until(hold, deadline, [&] { return wakes_ != seen; })) return taken;
        }
    }

private:
    std::mutex lock_;
    std::condition_variable woken_;
    int wakes_ = 0;
};

class PartPipelineTest : public ::testing::Test {
protected:
    void Open(const std::string& content) {
        path_ = (temp_.path() / "parts.bin").string();
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
        std::string why;
        ASSERT_TRUE(os::OpenRegularFile(path_.c_str(), &file_, &stamp_, &why)) << why;
    }
    qiniu::PipelineSource Source(const qiniu::PartPlan& plan) {
        return qiniu::PipelineSource{&file_, path_.c_str(), plan, &cancel_};
    }

    zolvane_test::TempDir temp_;
    std::string path_;
    os::File file_;
    os::FileStamp stamp_;
    std::atomic<int> cancel_{0};
    Waker waker_;
};

TEST_F(PartPipelineTest, PartsOfOneBlockComeInMemoryWithTheirSha1InAnyOrder) {
    const std::string content = Content(13 * kMiB + 5, 7);
    ASSERT_NO_FATAL_FAILURE(Open(content));
    qiniu::PartPlan plan;
    ASSERT_TRUE(qiniu::PlanParts(static_cast<std::int64_t>(content.size()), &plan));
    ASSERT_EQ(plan.count, 4);
    PartPipeline pipeline(Source(plan), 2, 2, waker_.Callback());
    pipeline.Want({1, 2, 3, 4});
    // Part 4 out of order, then the others, then part 2 again as if it failed once.
    for (int n : {4, 1, 2, 3, 2}) {
        SCOPED_TRACE(n);
        ReadyPart part;
        std::string err;
        ASSERT_EQ(waker_.Take(pipeline, n, &part, &err), PartPipeline::Taken::kReady) << err;
        EXPECT_EQ(part.number, n);
        const qiniu::PartRange range = qiniu::RangeOfPart(plan, n);
        const std::string expected = content.substr(range.offset, range.length);
        ASSERT_NE(part.bytes, nullptr);
        EXPECT_TRUE(std::string(part.bytes.get(), range.length) == expected);
        qiniu::PartDigest digest;
        ASSERT_TRUE(qiniu::DigestPart(expected, qiniu::PartCheck::kSha1, &digest));
        EXPECT_EQ(part.digest.sha1, digest.sha1);
        EXPECT_EQ(part.digest.md5, "");
        pipeline.Recycle(&part);
    }
}

TEST_F(PartPipelineTest, LargerPartsStreamFromTheFileWithTheirMd5) {
    const std::string content = Content(9 * kMiB, 8);
    ASSERT_NO_FATAL_FAILURE(Open(content));
    const qiniu::PartPlan plan{static_cast<std::int64_t>(content.size()), 8 * kMiB, 2};
    PartPipeline pipeline(Source(plan), 1, 1, waker_.Callback());
    pipeline.Want({1, 2});
    for (int n : {1, 2}) {
        ReadyPart part;
        std::string err;
        ASSERT_EQ(waker_.Take(pipeline, n, &part, &err), PartPipeline::Taken::kReady) << err;
        EXPECT_EQ(part.bytes, nullptr);
        const qiniu::PartRange range = qiniu::RangeOfPart(plan, n);
        qiniu::PartDigest digest;
        ASSERT_TRUE(qiniu::DigestPart(content.substr(range.offset, range.length),
                                      qiniu::PartCheck::kMd5, &digest));
        EXPECT_EQ(part.digest.md5, digest.md5);
        EXPECT_EQ(part.digest.sha1, "");
    }
}

TEST_F(PartPipelineTest, AFileCutShortOrACancelFailsTheTakeUntilReset) {
    const std::string content = Content(8 * kMiB, 9);
    ASSERT_NO_FATAL_FAILURE(Open(content));
    qiniu::PartPlan plan;
    ASSERT_TRUE(qiniu::PlanParts(static_cast<std::int64_t>(content.size()), &plan));
    std::filesystem::resize_file(path_, 5 * kMiB);
    PartPipeline pipeline(Source(plan), 2, 2, waker_.Callback());
    pipeline.Want({1, 2});
    ReadyPart part;
    std::string err;
    ASSERT_EQ(waker_.Take(pipeline, 2, &part, &err), PartPipeline::Taken::kFailed);
    EXPECT_NE(err.find("shorter"), std::string::npos) << err;
    EXPECT_EQ(pipeline.Take(1, &part, &err), PartPipeline::Taken::kFailed);

    pipeline.Reset();
    cancel_.store(1);
    pipeline.Want({1});
    ASSERT_EQ(waker_.Take(pipeline, 1, &part, &err), PartPipeline::Taken::kFailed);
    EXPECT_EQ(err, "") << "a cancel is no failure of the file";
}

}  // namespace
