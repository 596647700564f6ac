// The storage service's form upload at POST /: the parts are read as they arrive, the file
// straight to a temporary file, and the token, key and scope are judged once the upload is
// complete, as the real service does.
#include <ctime>
#include <nlohmann/json.hpp>

#include "sandbox/background_etag.h"
#include "sandbox/body_stream.h"
#include "sandbox/etag.h"
#include "sandbox/form_parser.h"
#include "sandbox/random.h"
#include "sandbox/return_body.h"
#include "sandbox/sandbox_impl.h"
#include "sandbox/storage_token.h"
#include "sandbox/throttle.h"

namespace sandbox {
namespace {

constexpr std::size_t kMaxField = 64 * 1024;
constexpr std::size_t kReadPiece = 256 * 1024;

// What the multipart reader has gathered.
struct Form {
    std::vector<std::string> fields;  // names, up to kKeptHeaderBytes of them
    std::size_t field_bytes = 0;
    std::string part;  // name of the part being read
    std::optional<std::string> token;
    std::optional<std::string> key;
    bool has_file = false;
    bool after_file = false;  // a field came after the file
    bool duplicate_file = false;
    bool too_large = false;
    bool disk_failed = false;
    std::string filename;
    std::string store_error;
    PendingObject pending;
    BackgroundEtag etag;
};

}  // namespace

void StorageJson(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    "application/json");
}

void StorageError(httplib::Response& res, int status, const std::string& error) {
    StorageJson(res, status, {{"error", error}});
}

bool IsUtf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

void Sandbox::Impl::AnswerStored(httplib::Response& res, const PutPolicy& policy,
                                 const std::string& key, const std::string& hash,
                                 const std::string& fname, std::uint64_t fsize) {
    if (!policy.return_body) {
        StorageJson(res, 200, {{"hash", hash}, {"key", key}});
        return;
    }
    res.status = 200;
    res.set_content(
        RenderReturnBody(*policy.return_body, {options.bucket, key, hash, fname, fsize}),
        "application/json");
}

int Sandbox::Impl::JudgeToken(const std::string& token, PutPolicy* policy, std::string* err) const {
    if (token.empty()) {
        *err = "token not specified";
        return 401;
    }
    switch (CheckUploadToken(token, options.access_key, secrets.secret_key, policy)) {
        case TokenVerdict::kGood:
            break;
        case TokenVerdict::kUnknownAccessKey:
            *err = "app/accessKey is not found";
            return 401;
        case TokenVerdict::kMalformed:
        case TokenVerdict::kBadSign:
        case TokenVerdict::kBadPolicy:
            *err = "bad token";
            return 401;
    }
    // The deadline is the last second in which the token is good.
    if (policy->deadline < std::time(nullptr)) {
        *err = "expired token";
        return 401;
    }
    return 0;
}

void Sandbox::Impl::HandleStorageOther(const httplib::Request& req, httplib::Response& res) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++storage_requests;
    }
    res.set_header("X-Reqid", RandomHex(8));
    // The body of such a request is never read; the connection cannot be used again.
    res.set_header("Connection", "close");
    if (req.path == "/") {
        res.set_header("Allow", "POST");
        StorageError(res, 405, "method not allowed");
    } else {
        StorageError(res, 404, "not found");
    }
}

void Sandbox::Impl::HandleUpload(const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++storage_requests;
    }
    SeenUpload seen;
    seen.path = req.path;
    seen.headers = ClientHeaders(req);
    res.set_header("X-Reqid", RandomHex(8));
    auto answer = [&](int status, const std::string& error) {
        StorageError(res, status, error);
        seen.status = status;
        Remember(seen);
    };
    // Remembered first: the client may look as soon as its connection closes.
    auto drop = [&] {
        seen.status = 0;
        Remember(seen);
        DropConnection(req, res);
    };

    if (!req.is_multipart_form_data()) {
        res.set_header("Connection", "close");
        answer(400, "multipart/form-data expected");
        return;
    }

    Form form;
    auto on_part = [&](const std::string& name, const std::string& filename) {
        if (Stopping()) return false;
        form.field_bytes += name.size();
        if (form.field_bytes <= kKeptHeaderBytes) form.fields.push_back(name);
        if (form.has_file) form.after_file = true;
        form.part = name;
        if (name == "file") {
            if (form.has_file) {
                form.duplicate_file = true;
                return false;
            }
            form.has_file = true;
            form.filename = filename;
            if (!form.pending.Open(store.dir(), &form.store_error)) {
                form.disk_failed = true;
                return false;
            }
        } else if (name == "token") {
            form.token.emplace();
        } else if (name == "key") {
            form.key.emplace();
        }
        return true;
    };
    auto on_data = [&](const char* data, std::size_t size) {
        if (Stopping()) return false;
        std::string* field = nullptr;
        if (form.part == "file") {
            form.etag.Update(data, size);
            if (!form.pending.Write(data, size)) {
                form.disk_failed = true;
                form.store_error = "cannot write the upload";
                return false;
            }
            return true;
        }
        if (form.part == "token") field = &*form.token;
        if (form.part == "key") field = &*form.key;
        if (field == nullptr) return true;  // x:<name> variables, crc32, others: not used
        if (field->size() + size > kMaxField) {
            form.too_large = true;
            return false;
        }
        field->append(data, size);
        return true;
    };

    Throttle throttle(Rate(), [this] { return Stopping(); });
    const std::optional<std::uint64_t> length = BodyStream::DirectLength(req);
    const std::optional<std::string> boundary =
        FormParser::Boundary(req.get_header_value("Content-Type"));
    bool read = false;
    if ((length || BodyStream::Chunked(req)) && boundary) {
        BodyStream body(req, length, &throttle, [this] { return Stopping(); });
        FormParser parser(
            *boundary,
            [&](const FormParser::Part& part) { return on_part(part.name, part.filename); },
            on_data);
        std::unique_ptr<char[]> buf(new char[kReadPiece]);
        long n = 0;
        while ((n = body.Read(buf.get(), kReadPiece)) > 0 && parser.Feed(buf.get(), n)) {
        }
        // The client hung up or went silent, or the sandbox stops; a broken chunked coding is
        // answered as a malformed body.
        if (n < 0 && !body.malformed()) return drop();
        read = n == 0 && parser.done();
        // What is left of the body is not read: the connection cannot carry another request.
        if (!body.finished() || body.read_past_end()) res.set_header("Connection", "close");
    } else {
        read = reader(
            [&](const httplib::MultipartFormData& part) {
                return on_part(part.name, part.filename);
            },
            [&](const char* data, std::size_t size) {
                return on_data(data, size) && throttle.Take(size);
            });
        // Refused part-way, the body's rest would be read as the next request.
        if (!read) res.set_header("Connection", "close");
    }

    seen.fields = form.fields;
    seen.key = form.key;
    seen.filename = form.filename;
    seen.file_size = form.pending.size();

    if (Stopping()) return drop();
    bool wrong_hash = false;
    if (std::optional<StorageFault> fault = TakeStorageFault()) {
        if (fault->delay.count() > 0 && Pause(fault->delay, req) != PauseEnd::kElapsed) {
            return drop();
        }
        if (fault->drop) return drop();
        if (fault->status != 0) {
            answer(fault->status, fault->error);
            return;
        }
        wrong_hash = fault->wrong_hash;  // answered below, after storing as usual
    }

    if (form.disk_failed) return answer(599, form.store_error);
    if (form.too_large) return answer(400, "form field too large");
    if (form.duplicate_file) return answer(400, "more than one file in the form");
    if (!read) return answer(400, "malformed multipart body");
    if (form.after_file) return answer(400, "file must be the last field of the form");
    PutPolicy policy;
    std::string refusal;
    if (int status = JudgeToken(form.token.value_or(""), &policy, &refusal)) {
        return answer(status, refusal);
    }
    if (!form.has_file) return answer(400, "file is not specified in multipart");
    if (policy.bucket != options.bucket) return answer(631, "no such bucket");
    if (!form.pending.Finish()) return answer(599, "cannot write the upload");

    const std::string etag = form.etag.Final();
    if (etag.empty()) return answer(599, "cannot hash the upload");
    const std::string key = form.key ? *form.key : etag;
    if (!IsUtf8(key)) return answer(400, "key must be UTF-8 text");
    if (policy.key && key != *policy.key) return answer(403, "key doesn't match with scope");

    std::string error;
    switch (store.Put(&form.pending, key, etag, !policy.key || policy.insert_only, &error)) {
        case ObjectStore::Commit::kStored:
        case ObjectStore::Commit::kSameContent:
            break;
        case ObjectStore::Commit::kExists:
            return answer(614, "file exists");
        case ObjectStore::Commit::kFailed:
            return answer(599, error);
    }
    // A hash that is plausible in form but belongs to other bytes.
    const std::string hash = wrong_hash ? EtagOf("not " + etag) : etag;
    AnswerStored(res, policy, key, hash, form.filename, form.pending.size());
    seen.status = 200;
    Remember(seen);
}

}  // namespace sandbox
