#include "platform/qiniu/resume_record.h"

#include <map>
#include <nlohmann/json.hpp>

#include "platform/qiniu/multipart_request.h"
#include "platform/qiniu/part_digest.h"

namespace qiniu {

namespace {

constexpr int kRecordVersion = 1;

bool IsLowerHex(const std::string& text, std::size_t size) {
    if (text.size() != size) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

nlohmann::json PartJson(const StoredPart& part) {
    return {
        {"partNumber", part.number}, {"etag", part.etag}, {"md5", part.md5}, {"sha1", part.sha1}};
}

std::string Dump(const nlohmann::json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool Integer(const nlohmann::json& object, const char* name, std::int64_t* value) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) return false;
    *value = it->get<std::int64_t>();
    return true;
}

bool Text(const nlohmann::json& object, const char* name, std::string* value) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return false;
    *value = it->get<std::string>();
    return true;
}

// One stored part; whether its number was seen before is the caller's to judge.
bool ReadPart(const nlohmann::json& item, StoredPart* part) {
    std::int64_t number = 0;
    if (!item.is_object() || !Integer(item, "partNumber", &number) || number < 1 ||
        number > kMaxParts || !Text(item, "etag", &part->etag) || !IsPlainEtag(part->etag) ||
        !Text(item, "md5", &part->md5) || !(part->md5.empty() || IsLowerHex(part->md5, 32)) ||
        !Text(item, "sha1", &part->sha1) || !(part->sha1.empty() || IsLowerHex(part->sha1, 40))) {
        return false;
    }
    part->number = static_cast<int>(number);
    return true;
}

}  // namespace

std::string RecordToJson(const ResumeRecord& record) {
    nlohmann::json parts = nlohmann::json::array();
    for (const StoredPart& part : record.parts) parts.push_back(PartJson(part));
    nlohmann::json json = {{"version", kRecordVersion},    {"uploadId", record.upload_id},
                           {"expireAt", record.expire_at}, {"fileSize", record.file_size},
                           {"mtimeNs", record.mtime_ns},   {"partSize", record.part_size},
                           {"parts", std::move(parts)}};
    if (!record.done_hash.empty()) {
        json["doneHash"] = record.done_hash;
        json["doneAtNs"] = record.done_at_ns;
    }
    return Dump(json);
}

std::string PartLine(const StoredPart& part) { return Dump(PartJson(part)); }

bool RecordFromJson(std::string_view text, ResumeRecord* record, std::string* err) {
    const std::size_t first_end = text.find('\n');
    nlohmann::json json =
        nlohmann::json::parse(text.substr(0, first_end), nullptr, /*allow_exceptions=*/false);
    ResumeRecord out;
    std::int64_t version = 0;
    if (!json.is_object() || !Integer(json, "version", &version) || version != kRecordVersion ||
        !Text(json, "uploadId", &out.upload_id) || !IsPlainUploadId(out.upload_id) ||
        !Integer(json, "expireAt", &out.expire_at) || !Integer(json, "fileSize", &out.file_size) ||
        !Integer(json, "mtimeNs", &out.mtime_ns) || !Integer(json, "partSize", &out.part_size) ||
        !json.contains("parts") || !json["parts"].is_array()) {
        *err = "it is not a resume record of this version";
        return false;
    }
    // Both or neither: a completed upload's hash, and when it was completed.
    if (json.contains("doneHash") || json.contains("doneAtNs")) {
        if (!Text(json, "doneHash", &out.done_hash) || !IsPlainEtag(out.done_hash) ||
            !Integer(json, "doneAtNs", &out.done_at_ns) || out.done_at_ns <= 0) {
            *err = "it is not a resume record of this version";
            return false;
        }
    }
    // Numbers a hostile answer may have put into the record go into clock and size arithmetic
    // later: a record with one outside what the service and this client use is not ours.
    if (!IsPlausibleExpiry(out.expire_at) || out.file_size < 0 ||
        out.file_size > kMaxParts * kMaxPartSize || out.part_size < kPartStep ||
        out.part_size > kMaxPartSize || out.part_size % kPartStep != 0) {
        *err = "it holds numbers no upload of this client has";
        return false;
    }
    std::map<int, std::size_t> at;  // index in out.parts by part number
    // An appended line may repeat a part the first line holds (the record was written whole
    // just before the appended lines were cleared); the same part twice is no harm, two
    // different parts of one number are.
    enum class Added { kYes, kMalformed, kContradicts };
    auto add = [&](const nlohmann::json& item, bool repeat_ok) {
        StoredPart part;
        if (!ReadPart(item, &part)) return Added::kMalformed;
        // The digest a later call checks the file's bytes against must be there.
        if ((CheckOfPlan(PartPlan{0, out.part_size, 0}) == PartCheck::kSha1 ? part.sha1
                                                                             : part.md5)
                .empty()) {
            return Added::kMalformed;
        }
        auto [it, fresh] = at.emplace(part.number, out.parts.size());
        if (!fresh) {
            const StoredPart& known = out.parts[it->second];
            return repeat_ok && known.etag == part.etag && known.md5 == part.md5 &&
                           known.sha1 == part.sha1
                       ? Added::kYes
                       : Added::kContradicts;
        }
        out.parts.push_back(std::move(part));
        return Added::kYes;
    };
    for (const nlohmann::json& item : json["parts"]) {
        if (add(item, false) != Added::kYes) {
            *err = "a part it holds is malformed";
            return false;
        }
    }
    // The lines appended after it, a part each. Each is on its own: one that a crash or a full
    // disk cut short (and, from earlier versions, the next part's line joined to it) costs that
    // line, not the parts of the others.
    std::string_view rest =
        first_end == std::string_view::npos ? std::string_view() : text.substr(first_end + 1);
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;
         rest.remove_prefix(end + 1)) {
        if (add(nlohmann::json::parse(rest.substr(0, end), nullptr, false), true) ==
            Added::kContradicts) {
            *err = "a part appended to it contradicts the part of that number it holds";
            return false;
        }
    }
    *record = std::move(out);
    return true;
}

const char* VerdictReason(RecordVerdict verdict) {
    switch (verdict) {
        case RecordVerdict::kResume:
            break;
        case RecordVerdict::kFileChanged:
            return "the file's size or modification time changed since its parts were sent";
        case RecordVerdict::kPartSizeChanged:
            return "its parts are of another size than this upload's";
        case RecordVerdict::kExpiresSoon:
            return "its upload at the storage service ends within 2 hours";
        case RecordVerdict::kPartOutOfRange:
            return "it holds a part the file does not have";
    }
    return "it is the file's and still alive";
}

RecordVerdict JudgeRecord(const ResumeRecord& record, std::int64_t file_size, std::int64_t mtime_ns,
                          const PartPlan& plan, std::int64_t now_s) {
    if (record.file_size != file_size || record.mtime_ns != mtime_ns) {
        return RecordVerdict::kFileChanged;
    }
    if (record.part_size != plan.part_size) return RecordVerdict::kPartSizeChanged;
    // Compared without a subtraction that a hostile expiry could overflow.
    if (record.expire_at < now_s || record.expire_at - now_s < kMinRecordLifeSeconds) {
        return RecordVerdict::kExpiresSoon;
    }
    for (const StoredPart& part : record.parts) {
        if (part.number < 1 || part.number > plan.count) return RecordVerdict::kPartOutOfRange;
    }
    return RecordVerdict::kResume;
}

}  // namespace qiniu
