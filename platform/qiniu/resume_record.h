// What a multipart upload leaves behind so that a later call can finish it: the service's upload
// id, the file it was made from, and the parts already stored. Never a token or a key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qiniu/rio_plan.h"

namespace qiniu {

struct StoredPart {
    int number = 0;
    std::string etag;  // the service's, as completion needs it
    // Lower-case hex of the part's bytes, the one its plan's check asks for (part_digest.h): the
    // SHA-1 when parts are 4 MiB, so that the object's hash can be checked at completion without
    // reading the parts stored earlier again; else the MD5. The other may be empty.
    std::string md5;
    std::string sha1;
};

struct ResumeRecord {
    std::string upload_id;
    std::int64_t expire_at = 0;  // Unix seconds
    std::int64_t file_size = 0;
    std::int64_t mtime_ns = 0;  // the file's modification time, nanoseconds since the epoch
    std::int64_t part_size = 0;
    std::vector<StoredPart> parts;  // in the order they were stored
    // Set once the service completed the upload while another call for the same file waited
    // for this one (record_store.h): the object's hash as checked, and when (Unix nanoseconds).
    // Such a record is never resumed; it tells the call that waited that the upload is done.
    std::string done_hash;
    std::int64_t done_at_ns = 0;
};

// The record as its file holds it: one line of JSON with every member and the parts stored so far.
// Parts stored later are appended, a line each (PartLine), so that saving progress costs the
// progress, not the record's size each time.
std::string RecordToJson(const ResumeRecord& record);
// {"partNumber":...,"etag":...,"md5":...,"sha1":...} and a newline.
std::string PartLine(const StoredPart& part);
// Reads the first line as the record and every later whole line as one more stored part. A later
// line that is not a part (one cut short by a crash or a full disk, a last line without its
// newline, a blank line) costs that line alone: its part, if it was one, is sent again. False
// with a message, worded to follow "the resume record ... is not used: ", when the first line is
// not a record this client wrote (malformed JSON, a member missing or of the wrong type, an
// upload id that could not stand in a path, an etag that is not the service's, a number out of
// the range the service and this client use, a part number given twice or below 1), or when a
// later line gives a stored part other bytes than the record holds for it.
bool RecordFromJson(std::string_view text, ResumeRecord* record, std::string* err);

// Why a record is or is not used for the upload at hand.
enum class RecordVerdict {
    kResume,
    kFileChanged,      // size or modification time differ: the parts are of other bytes
    kPartSizeChanged,  // the parts would not line up with this call's
    kExpiresSoon,      // the upload id lives less than kMinRecordLifeSeconds more
    kPartOutOfRange,   // a stored part the file does not have
};

// Less than this left, and a large file might outlive its upload id half-way.
constexpr std::int64_t kMinRecordLifeSeconds = 2 * 60 * 60;

// Why a record of that verdict is not used, worded as RecordFromJson's messages.
const char* VerdictReason(RecordVerdict verdict);

RecordVerdict JudgeRecord(const ResumeRecord& record, std::int64_t file_size, std::int64_t mtime_ns,
                          const PartPlan& plan, std::int64_t now_s);

}  // namespace qiniu
