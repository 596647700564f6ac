#include "token/upload_token.h"

#include <ctime>
#include <cwchar>
#include <exception>
#include <string>

#include "platform/win32/convert.h"
#include "token/cipher.h"
#include "platform/win32/convert.h"
#include "token/settings.h"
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

ReplyObject FallbackReply() {
    ReplyObject reply = ReplyObject::object();
    reply["null"] = "10000";
    return reply;
}

}  // namespace

ReplyObject GetUploadToken(int id, std::string* why) {
    ReplyObject params = ReplyObject::object();
    params["parkingLotId"] = static_cast<std::int64_t>(id);
    return RequestUploadToken(params, why);
}

ReplyObject RequestUploadToken(const ReplyObject& params, std::string* why) {
    std::string ignored;
    std::string& reason = why != nullptr ? *why : ignored;
    reason.clear();
    Settings settings;
    if (!LoadSettings(&settings, &reason)) return ReplyObject::object();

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

    ReplyObject result = ReplyObject::object();
    std::string reply;
    bool decodedUtf8 = false;
    if (!request.Post(reply, &decodedUtf8)) {
        reason = "the record server gave no response: " + request.GetLastError();
        return result;
    }
    if (reply.empty()) {
        reason = "the record server's answer is empty";
        return FallbackReply();
    }

    // The JSON reader takes UTF-8 and must see the body decoded once. A body the transport
    // decoded by its declared UTF-8 charset now stands in the ANSI code page and only needs
    // re-encoding; any other body is still the bytes as sent.
    const std::string text = decodedUtf8 ? AnsiToUtf8(reply.c_str()) : reply;
    try {
        ReplyObject value = ReplyObject::parse(text, nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded()) {
            reason = "the record server's answer is not JSON";
            return FallbackReply();
        }
        if (value.is_object()) {
            result = std::move(value);
        } else {
            reason = "the record server's answer is not a JSON object";
        }
    } catch (const std::exception&) {
        // A reply we cannot take apart is no reply; the caller tells the user.
        reason = "the record server's answer cannot be read";
    }
    return result;
}
