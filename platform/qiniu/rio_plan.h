// How a file is cut into the parts of a multipart upload: pure arithmetic, kept apart so that the
// limits of the protocol can be checked for any size without a file.
#pragma once

#include <cstdint>

namespace qiniu {

// Parts are whole multiples of the etag's 4 MiB block, so that block and part boundaries meet.
constexpr std::int64_t kPartStep = 4 << 20;
constexpr int kMaxParts = 10000;
constexpr std::int64_t kMaxPartSize = std::int64_t{1} << 30;

struct PartPlan {
    std::int64_t file_size = 0;
    std::int64_t part_size = 0;
    int count = 0;  // an empty file is one empty part
};

// 4 MiB parts, grown in 4 MiB steps only as far as needed to stay within 10,000 parts. False when
// even 10,000 parts of 1 GiB cannot hold the file (or its size is negative).
bool PlanParts(std::int64_t file_size, PartPlan* plan);

struct PartRange {
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

// Bytes of part number (1-based, at most plan.count) within the file.
PartRange RangeOfPart(const PartPlan& plan, int number);

}  // namespace qiniu
