// The record server's upload-token endpoint: every request is remembered, then answered by the
// fault when one is set, else checked and answered with a token.
#include <ctime>
#include <nlohmann/json.hpp>

#include "sandbox/record_check.h"
#include "sandbox/sandbox_impl.h"
#include "sandbox/storage_token.h"

namespace sandbox {
namespace {

constexpr char kTokenPath[] = "/record/api/upload-file/getUploadToken";
constexpr char kJson[] = "application/json;charset=UTF-8";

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
    seen.body = req.body;
    return seen;
}

}  // namespace

void Sandbox::Impl::HandleRecord(const httplib::Request& req, httplib::Response& res) {
    SeenRequest seen = Describe(req);
    std::map<std::string, std::string> query = seen.query;
    Remember(std::move(seen));

    if (std::optional<RecordFault> fault = TakeRecordFault()) {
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

    if (req.path != kTokenPath) {
        AnswerError(res, 404, "not found");
        return;
    }
    if (req.method != "POST") {
        res.set_header("Allow", "POST");
        AnswerError(res, 405, "method not allowed");
        return;
    }
    RecordVerdict verdict = CheckTokenRequest(query, secrets.client_id, secrets.param_key);
    if (verdict.status != 200) {
        AnswerError(res, verdict.status, verdict.msg);
        return;
    }
    std::string token =
        MakeUploadToken(options.access_key, secrets.secret_key,
                        PolicyJson(options.bucket, std::time(nullptr) + options.token_lifetime_s));
    if (token.empty()) {
        AnswerError(res, 500, "cannot sign a token");
        return;
    }
    AnswerJson(res, 200, {{"code", 0}, {"data", {{"token", token}}}});
}

}  // namespace sandbox
