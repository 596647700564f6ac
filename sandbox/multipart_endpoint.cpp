// The storage service's multipart upload (v2) on the storage port:
//   POST   /buckets/<bucket>/objects/<EncodedKey>/uploads              initiate
//   PUT    /buckets/<bucket>/objects/<EncodedKey>/uploads/<id>/<n>     a part
//   POST   /buckets/<bucket>/objects/<EncodedKey>/uploads/<id>         complete
//   GET    /buckets/<bucket>/objects/<EncodedKey>/uploads/<id>         list the parts
//   DELETE /buckets/<bucket>/objects/<EncodedKey>/uploads/<id>         abort
// Every request carries "Authorization: UpToken <token>". Parts stream to files of their own;
// completing copies them into the object's file and stores it as a form upload would.
#include <charconv>
#include <ctime>

#include "sandbox/base64.h"
#include "sandbox/body_stream.h"
#include "sandbox/completion_body.h"
#include "sandbox/etag.h"
#include "sandbox/md5.h"
#include "sandbox/random.h"
#include "sandbox/sandbox_impl.h"
#include "sandbox/throttle.h"

namespace sandbox {
namespace {

constexpr int kMaxPartNumber = 10000;
constexpr std::uint64_t kMinPart = 1 << 20;  // every part but the last, at completion
constexpr std::uint64_t kMaxPart = 1ull << 30;
constexpr std::size_t kMaxCompleteBody = 4 << 20;
constexpr int kMaxListed = 1000;
constexpr std::size_t kReadPiece = 256 * 1024;
constexpr char kUpTokenPrefix[] = "UpToken ";
// The service's answer when a request asks for more than it grants at the time ("too many").
constexpr int kLimitStatus = 573;

// A decimal number in [min, max], all of text; nullopt otherwise.
std::optional<long long> Number(const std::string& text, long long min, long long max) {
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min ||
        value > max) {
        return std::nullopt;
    }
    return value;
}

SeenMultipart Describe(const httplib::Request& req, const char* kind) {
    SeenMultipart seen;
    seen.method = req.method;
    seen.path = req.path;
    seen.kind = kind;
    seen.content_md5 = req.has_header("Content-MD5");
    if (req.matches.size() > 3) seen.upload_id = req.matches[3];
    return seen;
}

}  // namespace

void Sandbox::Impl::AnswerV2(httplib::Response& res, SeenMultipart& seen, int status,
                             const nlohmann::json& body) {
    res.set_header("X-Reqid", RandomHex(8));
    StorageJson(res, status, body);
    seen.status = status;
    Remember(seen);
}

int Sandbox::Impl::JudgeV2(const httplib::Request& req, V2Target* target,
                           std::string* err) const {
    const std::string auth = req.get_header_value("Authorization");
    const std::string token =
        auth.rfind(kUpTokenPrefix, 0) == 0 ? auth.substr(sizeof kUpTokenPrefix - 1) : "";
    PutPolicy policy;
    if (int status = JudgeToken(token, &policy, err)) return status;
    if (policy.bucket != options.bucket) {
        *err = "no such bucket";
        return 631;
    }
    if (req.matches[1] != policy.bucket) {
        *err = "bucket doesn't match with scope";
        return 403;
    }
    std::optional<std::string> key;
    if (req.matches[2] != "~") {
        std::string bytes;
        if (!UrlSafeBase64Decode(req.matches[2].str(), &bytes) || !IsUtf8(bytes)) {
            *err = "invalid encoded key";
            return 400;
        }
        key = std::move(bytes);
    }
    if (policy.key && key != policy.key) {
        *err = "key doesn't match with scope";
        return 403;
    }
    target->bucket = policy.bucket;
    target->key = std::move(key);
    target->policy = std::move(policy);
    return 0;
}

void Sandbox::Impl::HandleInitiate(const httplib::Request& req, httplib::Response& res) {
    SeenMultipart seen = Describe(req, "initiate");
    // The request has no body; one that came is not read, so the connection ends here.
    if (req.get_header_value("Content-Length") != "0" || req.has_header("Transfer-Encoding")) {
        res.set_header("Connection", "close");
    }
    V2Target target;
    std::string error;
    if (int status = JudgeV2(req, &target, &error)) {
        return AnswerV2(res, seen, status, {{"error", error}});
    }
    // Start refuses lifetimes that could overflow here.
    const std::int64_t expire_at = std::time(nullptr) + options.upload_lifetime_s;
    std::string id;
    switch (uploads.Create(target.bucket, target.key, expire_at, &id, &error)) {
        case MultipartUploads::Outcome::kDone:
            break;
        case MultipartUploads::Outcome::kLimit:
            // As the service answers a client that asks for more than it grants.
            return AnswerV2(res, seen, kLimitStatus, {{"error", "too many open uploads"}});
        case MultipartUploads::Outcome::kFailed:
            return AnswerV2(res, seen, 599, {{"error", error}});
    }
    seen.upload_id = id;
    AnswerV2(res, seen, 200, {{"uploadId", id}, {"expireAt", expire_at}});
}

void Sandbox::Impl::HandlePart(const httplib::Request& req, httplib::Response& res) {
    SeenMultipart seen = Describe(req, "part");
    const std::string& id = seen.upload_id;
    const std::optional<long long> number = Number(req.matches[4], 1, kMaxPartNumber);
    if (number) seen.part_number = static_cast<int>(*number);
    // Refused before the body is read: the connection cannot carry another request.
    const std::optional<std::uint64_t> length = BodyStream::DirectLength(req);
    if (!length || *length > kMaxPart) {
        res.set_header("Connection", "close");
        return AnswerV2(res, seen, length ? 413 : 411,
                        {{"error", length ? "part too large" : "Content-Length required"}});
    }

    // Judged first, answered after the body is read, so that the client hears the answer
    // instead of a connection closed while it sends.
    V2Target target;
    std::string error;
    int verdict = JudgeV2(req, &target, &error);
    PendingObject pending;
    if (verdict == 0 && !number) {
        verdict = 400;
        error = "invalid part number";
    }
    if (verdict == 0 && !uploads.Find(id, target.bucket, target.key)) {
        verdict = 612;
        error = "no such uploadId";
    }
    // Room for the part is held while it arrives, so that parallel parts cannot pass the bound.
    std::uint64_t reserved = 0;
    if (verdict == 0 && !uploads.Reserve(*length)) {
        verdict = kLimitStatus;
        error = "too many bytes in open uploads";
    } else if (verdict == 0) {
        reserved = *length;
    }
    struct Release {
        MultipartUploads& uploads;
        const std::uint64_t& bytes;
        ~Release() { uploads.Release(bytes); }
    } release{uploads, reserved};
    if (verdict == 0 && !uploads.OpenPart(id, &pending, &error)) {
        verdict = error == "no such uploadId" ? 612 : 599;
    }

    Md5 md5;
    Etag etag;
    Throttle throttle(Rate(), [this] { return Stopping(); });
    BodyStream body(req, *length, &throttle, [this] { return Stopping(); });
    std::unique_ptr<char[]> buf(new char[kReadPiece]);
    bool disk_ok = true;
    long n = 0;
    while ((n = body.Read(buf.get(), kReadPiece)) > 0) {
        if (verdict != 0) continue;  // read only to keep the connection in step
        md5.Update(buf.get(), static_cast<std::size_t>(n));
        etag.Update(buf.get(), static_cast<std::size_t>(n));
        if (disk_ok && !pending.Write(buf.get(), static_cast<std::size_t>(n))) disk_ok = false;
    }
    seen.size = *length - body.left();
    if (body.read_past_end()) res.set_header("Connection", "close");
    auto drop = [&] {
        seen.status = 0;
        Remember(seen);
        DropConnection(req, res);
    };
    if (n < 0) return drop();
    if (verdict != 0) return AnswerV2(res, seen, verdict, {{"error", error}});

    if (std::optional<StorageFault> fault = TakeStorageFault(seen.part_number)) {
        if (fault->delay.count() > 0 && Pause(fault->delay, req) != PauseEnd::kElapsed) {
            return drop();
        }
        if (fault->drop) return drop();
        if (fault->status != 0)
            return AnswerV2(res, seen, fault->status, {{"error", fault->error}});
    }
    std::string blocks;
    const std::string part_etag = etag.Final(&blocks);
    const std::string part_md5 = md5.FinalHex();
    if (!disk_ok || !pending.Finish() || part_etag.empty() || part_md5.empty()) {
        return AnswerV2(res, seen, 599, {{"error", "cannot store the part"}});
    }
    if (req.has_header("Content-MD5") && req.get_header_value("Content-MD5") != part_md5) {
        return AnswerV2(res, seen, 406, {{"error", "Content-MD5 does not match the part"}});
    }
    StoredPart part{*length, part_etag, part_md5, std::time(nullptr), std::move(blocks)};
    if (!uploads.CommitPart(id, seen.part_number, &pending, std::move(part))) {
        return AnswerV2(res, seen, 612, {{"error", "no such uploadId"}});
    }
    AnswerV2(res, seen, 200, {{"etag", part_etag}, {"md5", part_md5}});
}

namespace {

// The listed parts of a completion request, checked against the stored ones. Empty with
// *err when the list cannot be used.
std::vector<int> ListedParts(const CompletionBody& doc, const OpenUpload& upload,
                             std::string* err) {
    if (!doc.is_object || !doc.has_parts || doc.parts.empty()) {
        *err = "parts must be a non-empty list";
        return {};
    }
    std::vector<int> numbers;
    for (const ListedPart& p : doc.parts) {
        if (!p.is_object || !p.number_was_integer || !p.etag) {
            *err = "each part needs an integer partNumber and a string etag";
            return {};
        }
        if (!p.number || *p.number < 1 || *p.number > kMaxPartNumber) {
            *err = "invalid part number";
            return {};
        }
        const std::int64_t n = *p.number;
        if (!numbers.empty() && n <= numbers.back()) {
            *err = "part numbers must be in ascending order";
            return {};
        }
        auto stored = upload.parts.find(static_cast<int>(n));
        if (stored == upload.parts.end()) {
            *err = "no such part: " + std::to_string(n);
            return {};
        }
        if (stored->second.etag != *p.etag) {
            *err = "etag of part " + std::to_string(n) + " does not match";
            return {};
        }
        numbers.push_back(static_cast<int>(n));
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        const std::uint64_t size = upload.parts.at(numbers[i]).size;
        if (size < kMinPart || size > kMaxPart) {
            *err = "part " + std::to_string(numbers[i]) + " is not between 1 MiB and 1 GiB";
            return {};
        }
    }
    return numbers;
}

}  // namespace

void Sandbox::Impl::HandleComplete(const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
    SeenMultipart seen = Describe(req, "complete");
    const std::string& id = seen.upload_id;
    // The body, a list of parts, is read first so that the connection stays in step whatever
    // the answer.
    std::string text;
    bool too_large = false;
    bool read = reader([&](const char* data, std::size_t size) {
        too_large = text.size() + size > kMaxCompleteBody;
        if (!too_large) text.append(data, size);
        return !too_large;
    });
    if (!read) {
        res.set_header("Connection", "close");
        return AnswerV2(res, seen, too_large ? 413 : 400, {{"error", "cannot read the body"}});
    }
    V2Target target;
    std::string error;
    if (int status = JudgeV2(req, &target, &error)) {
        return AnswerV2(res, seen, status, {{"error", error}});
    }

    std::optional<OpenUpload> upload = uploads.Take(id, target.bucket, target.key);
    if (!upload) return AnswerV2(res, seen, 612, {{"error", "no such uploadId"}});
    auto fail = [&](int status, const std::string& why) {
        uploads.Restore(std::move(*upload));
        AnswerV2(res, seen, status, {{"error", why}});
    };
    std::optional<CompletionBody> doc = ParseCompletionBody(text, &error);
    text = std::string();  // not needed any longer, and up to 4 MiB
    if (!doc) {
        // Text that is not JSON at all names no parts either.
        if (error == "the body is not JSON") error = "parts must be a non-empty list";
        return fail(400, error);
    }
    const std::vector<int> numbers = ListedParts(*doc, *upload, &error);
    if (numbers.empty()) return fail(400, error);
    const std::string fname = doc->fname;

    // The object's etag comes from the parts' block digests when every part but the last is
    // whole 4 MiB blocks; otherwise it is computed from the assembled file.
    PendingObject pending;
    if (!pending.Open(store.dir(), &error)) return fail(599, error);
    bool aligned = true;
    std::string blocks;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const StoredPart& part = upload->parts.at(numbers[i]);
        if (i + 1 < numbers.size() && part.size % Etag::kBlockSize != 0) aligned = false;
        blocks += part.blocks;
        if (!pending.AppendFile(uploads.PartPath(id, numbers[i]))) {
            return fail(599, "cannot assemble the object");
        }
    }
    if (!pending.Finish()) return fail(599, "cannot assemble the object");
    const std::string etag = aligned ? EtagOfBlocks(blocks) : EtagOfFile(pending.path());
    if (etag.empty()) return fail(599, "cannot hash the object");
    const std::string key = target.key ? *target.key : etag;

    switch (
        store.Put(&pending, key, etag, !target.policy.key || target.policy.insert_only, &error)) {
        case ObjectStore::Commit::kStored:
        case ObjectStore::Commit::kSameContent:
            break;
        case ObjectStore::Commit::kExists:
            return fail(614, "file exists");
        case ObjectStore::Commit::kFailed:
            return fail(599, error);
    }
    uploads.Discard(*upload);
    AnswerStored(res, target.policy, key, etag, fname, pending.size());
    seen.status = 200;
    res.set_header("X-Reqid", RandomHex(8));
    Remember(seen);
}

void Sandbox::Impl::HandleListParts(const httplib::Request& req, httplib::Response& res) {
    SeenMultipart seen = Describe(req, "list");
    V2Target target;
    std::string error;
    if (int status = JudgeV2(req, &target, &error)) {
        return AnswerV2(res, seen, status, {{"error", error}});
    }
    auto param = [&](const char* name, long long fallback, long long max) {
        return req.has_param(name) ? Number(req.get_param_value(name), 0, max)
                                   : std::optional<long long>(fallback);
    };
    const std::optional<long long> max_parts = param("max-parts", kMaxListed, kMaxListed);
    const std::optional<long long> marker = param("part-number-marker", 0, kMaxPartNumber);
    if (!max_parts || *max_parts == 0 || !marker) {
        return AnswerV2(res, seen, 400, {{"error", "invalid max-parts or part-number-marker"}});
    }
    std::optional<OpenUpload> upload = uploads.Find(seen.upload_id, target.bucket, target.key);
    if (!upload) return AnswerV2(res, seen, 612, {{"error", "no such uploadId"}});

    nlohmann::json parts = nlohmann::json::array();
    long long next_marker = 0;
    for (auto it = upload->parts.upper_bound(static_cast<int>(*marker)); it != upload->parts.end();
         ++it) {
        if (static_cast<long long>(parts.size()) == *max_parts) {
            next_marker = parts.back()["partNumber"].get<long long>();
            break;
        }
        parts.push_back({{"partNumber", it->first},
                         {"etag", it->second.etag},
                         {"size", it->second.size},
                         {"putTime", it->second.put_time}});
    }
    AnswerV2(res, seen, 200,
             {{"uploadId", upload->id},
              {"expireAt", upload->expire_at},
              {"partNumberMarker", next_marker},
              {"parts", std::move(parts)}});
}

void Sandbox::Impl::HandleAbort(const httplib::Request& req, httplib::Response& res) {
    SeenMultipart seen = Describe(req, "abort");
    V2Target target;
    std::string error;
    if (int status = JudgeV2(req, &target, &error)) {
        return AnswerV2(res, seen, status, {{"error", error}});
    }
    if (!uploads.Abort(seen.upload_id, target.bucket, target.key)) {
        return AnswerV2(res, seen, 612, {{"error", "no such uploadId"}});
    }
    AnswerV2(res, seen, 200, nlohmann::json::object());
}

}  // namespace sandbox
