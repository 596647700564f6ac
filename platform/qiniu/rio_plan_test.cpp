#include "platform/qiniu/rio_plan.h"

#include <gtest/gtest.h>

namespace {

using qiniu::PartPlan;

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kGiB = std::int64_t{1} << 30;

TEST(RioPlanTest, PartsAre4MiBUntilTenThousandWouldNotDo) {
    struct Case {
        std::int64_t size;
        std::int64_t part_size;
        int count;
        std::int64_t last;
    };
    const Case cases[] = {
        {0, 4 * kMiB, 1, 0},
        {1, 4 * kMiB, 1, 1},
        {4 * kMiB, 4 * kMiB, 1, 4 * kMiB},
        {4 * kMiB + 1, 4 * kMiB, 2, 1},
        {9 * kMiB, 4 * kMiB, 3, kMiB},
        {4 * kGiB, 4 * kMiB, 1024, 4 * kMiB},
        // 10,000 parts of 4 MiB exactly, then the first size that needs 8 MiB parts.
        {10000 * 4 * kMiB, 4 * kMiB, 10000, 4 * kMiB},
        {10000 * 4 * kMiB + 1, 8 * kMiB, 5001, 1},
        {10000 * 8 * kMiB + 1, 12 * kMiB, 6667, 8 * kMiB + 1},
        {10000 * kGiB, kGiB, 10000, kGiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        PartPlan plan;
        ASSERT_TRUE(qiniu::PlanParts(c.size, &plan));
        EXPECT_EQ(plan.part_size, c.part_size);
        EXPECT_EQ(plan.count, c.count);
        EXPECT_EQ(plan.part_size % qiniu::kPartStep, 0);
        EXPECT_LE(plan.count, qiniu::kMaxParts);
        qiniu::PartRange last = qiniu::RangeOfPart(plan, plan.count);
        EXPECT_EQ(last.length, c.last);
        EXPECT_EQ(last.offset + last.length, c.size);
        if (plan.count > 1) {
            qiniu::PartRange first = qiniu::RangeOfPart(plan, 1);
            EXPECT_EQ(first.offset, 0);
            EXPECT_EQ(first.length, plan.part_size);
        }
    }
}

TEST(RioPlanTest, FilesBeyondTenThousandGibibytePartsAreRefused) {
    PartPlan plan;
    EXPECT_FALSE(qiniu::PlanParts(10000 * kGiB + 1, &plan));
    EXPECT_FALSE(qiniu::PlanParts(-1, &plan));
}

}  // namespace
