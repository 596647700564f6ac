#include "token/upload_token.h"

#include <ctime>
#include <cwchar>
#include <string>

#include "platform/win32/convert.h"
#include "token/cipher.h"
#include "token/record_reply.h"
#include "transport/https_data.h"

namespace {

constexpr const char* kTokenPath = "/record/api/upload-file/getUploadToken";

// Hours, minutes and seconds of the local time. The record server calls it "random", but two
// requests in the same second carry the same value.
std::wstring TimeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    wchar_t buffer[128] = {};
    if (localtime_r(&now, &local) == nullptr) return {};
    if (std::wcsftime(buffer, 128, L"%H%M%S", &local) == 0) return {};
    return buffer;
}

}  // namespace

ReplyObject GetUploadToken(int id, std::string* err) {
    Settings settings;
    std::string reason;
    if (!LoadSettings(&settings, &reason)) {
        if (err != nullptr) *err = reason;
        return ReplyObject::object();
    }
    return GetUploadToken(settings, id, err);
}

ReplyObject RequestUploadToken(const ReplyObject& params, std::string* err) {
    Settings settings;
    std::string reason;
    if (!LoadSettings(&settings, &reason)) {
        if (err != nullptr) *err = reason;
        return ReplyObject::object();
    }
    return RequestUploadToken(settings, params, err);
}

ReplyObject GetUploadToken(const Settings& settings, int id, std::string* err) {
    ReplyObject params = ReplyObject::object();
    params["parkingLotId"] = static_cast<std::int64_t>(id);
    return RequestUploadToken(settings, params, err);
}

bool TokenOf(const ReplyObject& reply, std::string* token) {
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_object()) return false;
    const auto value = data->find("token");
    if (value == data->end() || !value->is_string()) return false;
    *token = value->get<std::string>();
    return true;
}

std::string WhyNoToken(const ReplyObject& reply) {
    if (reply.contains("data")) return "the record server's answer holds no usable token";
    std::string why = "the record server's answer has no data";
    const auto code = reply.find("code");
    if (code != reply.end() && code->is_number_integer()) {
        why += " (code " + std::to_string(code->get<long long>()) + ")";
    }
    const auto message = reply.find("message");
    if (message != reply.end() && message->is_string()) {
        why += ": " + message->get<std::string>();
    }
    return why;
}

ReplyObject RequestUploadToken(const Settings& settings, const ReplyObject& params,
                               std::string* err) {
    std::string ignored;
    std::string& reason = err != nullptr ? *err : ignored;
    reason.clear();

    const std::string path = kTokenPath;
    const std::wstring stamp = TimeStamp();
    // Compact, members in key order: the record server decrypts and reads exactly this text.
    const std::string paramText = params.dump();
    const std::string utf8 = AnsiToUtf8(paramText.c_str());
    const std::string hex = AesEncryptHex(settings.param_key, utf8.c_str());

    const std::wstring url = L"https://" + AnsiToWide(settings.record_host) + AnsiToWide(path) +
                             L"?uuid=" + AnsiToWide(settings.client_id) + L"&params=" +
                             AnsiToWide(hex) + L"&random=" + stamp;
    CHttpsData request(url, AnsiToWide(paramText));
    request.SetCaFile(settings.ca_file);

    // The reader takes the UTF-8 form of what was sent: the ANSI text may have lost characters
    // its code page lacks.
    std::string reply;
    std::string text;
    if (!request.Post(reply, &text)) {
        reason = "the record server gave no response: " + request.GetLastError();
        return ReplyObject::object();
    }
    return ReadRecordReply(text, &reason);
}
