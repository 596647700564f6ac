// The record server's upload-token endpoint: every request is remembered, then answered by the
// fault when one is set, else checked and answered with a token. A token request has no body;
// the endpoint reads at most kMaxBody of one and keeps it only for requests it did not refuse.
#include <charconv>
#include <ctime>
#include <nlohmann/json.hpp>

#include "sandbox/record_check.h"
#include "sandbox/sandbox_impl.h"
#include "sandbox/storage_token.h"

namespace sandbox {
namespace {

constexpr char kTokenPath[] = "/record/api/upload-file/getUploadToken";
constexpr char kJson[] = "application/json;charset=UTF-8";
constexpr std::size_t kMaxBody = 64 * 1024;

void AnswerJson(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), kJson);
}

void AnswerError(httplib::Response& res, int status, const std::string& msg) {
    AnswerJson(res, status, {{"code", status}, {"msg", msg}});
}

SeenRequest Describe(const httplib::Request& req) {
    SeenRequest seen;
    seen.method = req.method;
    seen.target = req.target;
    seen.path = req.path;
    seen.headers = ClientHeaders(req);
    for (const auto& [name, value] : req.params) seen.query.emplace(name, value);
    return seen;
}

enum class BodyRead { kRead, kTooLarge, kMalformed };

// Reads the body into *body, up to kMaxBody; *size counts what arrived (or was announced, when
// the announcement alone is too large: then nothing is read).
BodyRead ReadBody(const httplib::Request& req, const httplib::ContentReader* reader,
                  std::string* body, std::uint64_t* size) {
    if (reader == nullptr) return BodyRead::kRead;
    const std::string length = req.get_header_value("Content-Length");
    std::uint64_t announced = 0;
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), announced);
    if (!length.empty() && ec == std::errc() && end == length.data() + length.size() &&
        announced > kMaxBody) {
        *size = announced;
        return BodyRead::kTooLarge;
    }
    bool too_large = false;
    auto take = [&](const char* data, std::size_t n) {
        *size += n;
        if (body->size() + n > kMaxBody) {
            too_large = true;
            return false;
        }
        body->append(data, n);
        return true;
    };
    // A form's parts are counted, not kept: the body of such a request was never remembered.
    bool ok = req.is_multipart_form_data()
                  ? (*reader)([](const httplib::MultipartFormData&) { return true; },
                              [&](const char*, std::size_t n) {
                                  *size += n;
                                  too_large = *size > kMaxBody;
                                  return !too_large;
                              })
                  : (*reader)(take);
    if (too_large) return BodyRead::kTooLarge;
    return ok ? BodyRead::kRead : BodyRead::kMalformed;
}

}  // namespace

void Sandbox::Impl::HandleRecord(const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader* reader) {
    SeenRequest seen = Describe(req);
    std::string body;
    const BodyRead read = ReadBody(req, reader, &body, &seen.body_size);
    // Refused before it is whole (like the library's own refusals): no fault, body not kept,
    // and the connection is not used again since the rest of the body was not read.
    if (read != BodyRead::kRead) {
        Remember(std::move(seen));
        res.set_header("Connection", "close");
        if (read == BodyRead::kTooLarge) return AnswerError(res, 413, "request body too large");
        return AnswerError(res, 400, "malformed body");
    }
    // Remembered at once when a fault answers: the client may look during a delay.
    std::optional<RecordFault> fault = TakeRecordFault();
    if (fault) {
        seen.body = std::move(body);
        Remember(std::move(seen));
    }
    auto refuse = [&](int status, const std::string& msg) {
        Remember(std::move(seen));
        AnswerError(res, status, msg);
    };

    if (fault) {
        if (fault->delay.count() > 0 && Pause(fault->delay, req) != PauseEnd::kElapsed) {
            DropConnection(req, res);
            return;
        }
        if (fault->drop) {
            DropConnection(req, res);
            return;
        }
        if (!fault->redirect_to.empty()) {
            res.status = 302;
            res.set_header("Location", fault->redirect_to);
            return;
        }
        res.status = fault->status;
        for (const auto& [name, value] : fault->extra_headers) res.set_header(name, value);
        if (!fault->content_type.empty()) res.set_header("Content-Type", fault->content_type);
        res.body = fault->body;
        return;
    }

    if (req.path != kTokenPath) return refuse(404, "not found");
    if (req.method != "POST") {
        res.set_header("Allow", "POST");
        return refuse(405, "method not allowed");
    }
    RecordVerdict verdict = CheckTokenRequest(seen.query, secrets.client_id, secrets.param_key);
    if (verdict.status != 200) return refuse(verdict.status, verdict.msg);
    seen.body = std::move(body);
    Remember(std::move(seen));
    std::string token =
        MakeUploadToken(options.access_key, secrets.secret_key,
                        PolicyJson(options.bucket, std::time(nullptr) + TokenLifetime()));
    if (token.empty()) {
        AnswerError(res, 500, "cannot sign a token");
        return;
    }
    AnswerJson(res, 200, {{"code", 0}, {"data", {{"token", token}}}});
}

}  // namespace sandbox
