#include "platform/qiniu/rio_plan.h"

namespace qiniu {

bool PlanParts(std::int64_t file_size, PartPlan* plan) {
    if (file_size < 0 || file_size > kMaxParts * kMaxPartSize) return false;
    std::int64_t smallest = (file_size + kMaxParts - 1) / kMaxParts;
    std::int64_t part_size = (smallest + kPartStep - 1) / kPartStep * kPartStep;
    if (part_size < kPartStep) part_size = kPartStep;
    plan->file_size = file_size;
    plan->part_size = part_size;
    plan->count = file_size == 0 ? 1 : static_cast<int>((file_size + part_size - 1) / part_size);
    return true;
}

PartRange RangeOfPart(const PartPlan& plan, int number) {
    PartRange range;
    range.offset = static_cast<std::int64_t>(number - 1) * plan.part_size;
    std::int64_t left = plan.file_size - range.offset;
    range.length = left < plan.part_size ? left : plan.part_size;
    if (range.length < 0) range.length = 0;
    return range;
}

}  // namespace qiniu
