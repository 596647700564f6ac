#include "platform/qiniu/exchange.h"

#include <cstring>
#include <new>

#include "platform/curl/curl_common.h"
#include "platform/qiniu/qiniu.h"
#include "platform/qiniu/reply.h"

namespace qiniu {

namespace {

constexpr long kConnectTimeoutMs = 10'000;
constexpr const char* kHeaderTooLarge = "response header too large";

bool Late(Exchange* ex) {
    if (ex->answer_from && ex->answer_s > 0 &&
        std::chrono::steady_clock::now() - *ex->answer_from > std::chrono::seconds(ex->answer_s)) {
        ex->late = true;
    }
    return ex->late;
}

// Returning less than was given makes libcurl end the transfer with an error.
size_t Keep(Exchange* ex, std::string* text, const char* data, size_t size) {
    const auto now = std::chrono::steady_clock::now();
    if (ex->activity != nullptr) *ex->activity = now;
    if (!ex->answer_from) ex->answer_from = now;
    if (Late(ex)) return 0;
    if (text == &ex->header && text->size() + size > kMaxHeaderBytes) {
        ex->answer_error = std::string(kHeaderTooLarge) +
                           ": the storage service's header block exceeds " +
                           std::to_string(kMaxHeaderBytes) + " bytes";
        return 0;
    }
    if (text->size() + size > kMaxAnswerBytes) {
        ex->answer_error =
            "the storage service's answer exceeds " + std::to_string(kMaxAnswerBytes) + " bytes";
        return 0;
    }
    // An exception must not cross libcurl, which is C.
    try {
        text->append(data, size);
    } catch (const std::bad_alloc&) {
        ex->answer_error = "out of memory while receiving the storage service's answer";
        return 0;
    }
    return size;
}

size_t OnHeader(char* data, size_t size, size_t nitems, void* arg) {
    auto* ex = static_cast<Exchange*>(arg);
    size_t n = size * nitems;
    // An interim answer (100 Continue) precedes the final one; only the final block is kept.
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        ex->header.clear();
        ex->header_done = false;
    }
    if ((n == 2 && std::memcmp(data, "\r\n", 2) == 0) || (n == 1 && data[0] == '\n')) {
        ex->header_done = true;
    }
    return Keep(ex, &ex->header, data, n);
}

size_t OnBody(char* data, size_t size, size_t nitems, void* arg) {
    auto* ex = static_cast<Exchange*>(arg);
    return Keep(ex, &ex->body, data, size * nitems);
}

// libcurl calls this at least once a second while a transfer runs, whatever moves.
int OnProgress(void* arg, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* ex = static_cast<Exchange*>(arg);
    if (Late(ex)) return 1;
    return ex->progress != nullptr ? ex->progress(ex->progress_arg, ultotal, ulnow) : 0;
}

// What libcurl returns when a header line or block is over its own limits.
bool IsTooLarge(CURLcode rc) {
#if LIBCURL_VERSION_NUM >= 0x080600
    if (rc == CURLE_TOO_LARGE) return true;
#endif
    return rc == CURLE_OUT_OF_MEMORY;
}

}  // namespace

void Exchange::Clear() {
    header.clear();
    body.clear();
    status = 0;
    header_done = false;
    answer_from.reset();
    late = false;
    local_error.clear();
    answer_error.clear();
    error[0] = '\0';
}

Result ConfigureExchange(CURL* easy, const std::string& url, const std::string& ca_file,
                         long stall_s, curl_slist* headers, Exchange* ex) {
    CURLcode rc = zcurl::SetVerifiedTransport(easy, ca_file, "https", "https");
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, stall_s);
    set(CURLOPT_USERAGENT, "zolvane/" ZOLVANE_VERSION);
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_HEADERFUNCTION, OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(ex));
    set(CURLOPT_WRITEFUNCTION, OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(ex));
    set(CURLOPT_ERRORBUFFER, ex->error);
    set(CURLOPT_XFERINFOFUNCTION, OnProgress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(ex));
    set(CURLOPT_NOPROGRESS, 0L);
    return LibcurlFailure("libcurl refused an option", rc);
}

Result LibcurlFailure(const char* doing, CURLcode rc) {
    if (rc == CURLE_OK) return Result{};
    return Failure(Qiniu_Err_Library, std::string(doing) + ": " + curl_easy_strerror(rc));
}

Result LibcurlFailure(const char* doing, CURLMcode rc) {
    if (rc == CURLM_OK) return Result{};
    return Failure(Qiniu_Err_Library, std::string(doing) + ": " + curl_multi_strerror(rc));
}

Result EndExchange(CURL* easy, CURLcode rc, Exchange* ex) {
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &ex->status) != CURLE_OK) ex->status = 0;
    if (!ex->local_error.empty()) return Failure(Qiniu_Err_LocalFile, ex->local_error);
    if (!ex->answer_error.empty()) return Failure(Qiniu_Err_BadReply, ex->answer_error);
    if (ex->late) {
        return Failure(Qiniu_Err_NoResponse,
                       "the storage service's answer did not arrive whole within " +
                           std::to_string(ex->answer_s) + " s of its first byte");
    }
    if (rc != CURLE_OK) {
        // libcurl refuses a header line over 100 KiB itself, before our cap sees it, and (before
        // 8.6) calls that running out of memory.
        if (!ex->header_done && IsTooLarge(rc)) {
            return Failure(Qiniu_Err_BadReply,
                           std::string(kHeaderTooLarge) +
                               ": a header line of the storage service's answer exceeds what "
                               "libcurl takes");
        }
        // A service that refuses a request may answer and close before the whole body was sent;
        // its status then says more than the failure to send the rest.
        if (ex->status < 300) {
            return Failure(Qiniu_Err_NoResponse,
                           ex->error[0] != '\0' ? ex->error : curl_easy_strerror(rc));
        }
    }
    if (ex->status != 200) return JudgeReply(ex->status, ex->body, SentUpload{});
    return Result{};
}

}  // namespace qiniu
