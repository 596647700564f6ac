// A resume record as another local user, a damaged disk or a hostile peer's earlier answers may
// have left it, read by qiniu::RecordFromJson and judged by qiniu::JudgeRecord.
//
// Input: the record's text. It is judged against a file of its own stated size and time and
// against other sizes, at a few clocks, so that every number in it meets the arithmetic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "platform/qiniu/multipart_request.h"
#include "platform/qiniu/resume_record.h"

using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qiniu::ResumeRecord record;
    std::string err;
    if (!qiniu::RecordFromJson(text, &record, &err)) {
        Require(!err.empty());
        return 0;
    }
    // What was read can stand in a path and a request, and is written back as it was read.
    Require(qiniu::IsPlainUploadId(record.upload_id));
    for (const qiniu::StoredPart& part : record.parts) Require(qiniu::IsPlainEtag(part.etag));
    qiniu::ResumeRecord again;
    Require(qiniu::RecordFromJson(qiniu::RecordToJson(record), &again, &err));
    Require(qiniu::RecordToJson(again) == qiniu::RecordToJson(record));

    constexpr std::int64_t kLimits = std::numeric_limits<std::int64_t>::max();
    for (std::int64_t file_size : {record.file_size, std::int64_t{0}, std::int64_t{5} << 20}) {
        qiniu::PartPlan plan;
        if (!qiniu::PlanParts(file_size, &plan)) continue;
        for (std::int64_t now : {std::int64_t{0}, std::int64_t{1'800'000'000}, kLimits / 2}) {
            const qiniu::RecordVerdict verdict =
                qiniu::JudgeRecord(record, file_size, record.mtime_ns, plan, now);
            if (verdict != qiniu::RecordVerdict::kResume) continue;
            // A record used is of this very file, lives on, and names only parts it has.
            Require(record.file_size == file_size && record.part_size == plan.part_size);
            Require(record.expire_at - now >= qiniu::kMinRecordLifeSeconds);
            for (const qiniu::StoredPart& part : record.parts) {
                Require(part.number >= 1 && part.number <= plan.count);
            }
        }
    }
    return 0;
}
