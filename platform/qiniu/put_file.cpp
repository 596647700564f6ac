// Qiniu_Io_PutFile: one form upload, streamed from disk with libcurl's MIME API, hashed as it goes.
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/curl/curl_common.h"
#include "platform/os/os.h"
#include "platform/qiniu/buffer.h"
#include "platform/qiniu/etag.h"
#include "platform/qiniu/key_text.h"
#include "platform/qiniu/local_file.h"
#include "platform/qiniu/put_policy.h"
#include "platform/qiniu/qiniu.h"
#include "platform/qiniu/reply.h"
#include "platform/qiniu/zone.h"
#include "platform/win32/convert.h"

namespace {

constexpr long kConnectTimeoutMs = 10'000;
// The file goes to libcurl in pieces of this size: large enough that reading and hashing cost few
// calls per gigabyte, small enough to be nothing beside the process's size.
constexpr long kUploadBufferBytes = 1 << 20;
// An answer of the form-upload service is a small JSON object after a few headers. A peer that
// sends more is not the service, and must not make the client's memory grow. The header cap stays
// under libcurl's own (300 KiB in all), so that a long header block is reported as ours.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
constexpr std::size_t kMaxHeaderBytes = 64 << 10;

// State one upload shares with libcurl's callbacks.
struct Upload {
    Qiniu_Client* client = nullptr;
    const char* path = nullptr;
    const os::File* file = nullptr;
    curl_off_t size = 0;  // bytes of the file to send, fixed when the file was opened
    curl_off_t read = 0;  // bytes handed to libcurl so far
    qiniu::Etag etag;     // of exactly the bytes handed to libcurl
    std::string local_error;
    std::string answer_error;
    bool header_done = false;  // the answer's header block has ended (its empty line came)
    Qiniu_Io_PutExtra* extra = nullptr;
};

using qiniu::LocalFileError;
using qiniu::Quoted;

size_t ReadFile(char* buffer, size_t size, size_t nitems, void* arg) {
    auto* up = static_cast<Upload*>(arg);
    curl_off_t left = up->size - up->read;
    if (left <= 0) return 0;
    size_t want = size * nitems;
    if (static_cast<curl_off_t>(want) > left) want = static_cast<size_t>(left);
    const std::int64_t n =
        qiniu::ReadFileAt(*up->file, up->path, buffer, want, up->read, &up->local_error);
    if (n < 0) return CURL_READFUNC_ABORT;
    if (n == 0) {
        up->local_error = LocalFileError(up->path, "it became shorter while it was being sent");
        return CURL_READFUNC_ABORT;
    }
    // The last piece waits until the file is seen to end where it said: a file that reads on
    // (one that grows, or one under /proc that states no size) is not sent in part.
    if (up->read + n == up->size &&
        !qiniu::ExpectEndOfFile(*up->file, up->path, up->size, &up->local_error)) {
        return CURL_READFUNC_ABORT;
    }
    up->etag.Update(buffer, static_cast<size_t>(n));
    up->read += n;
    return static_cast<size_t>(n);
}

// libcurl rewinds a part only to send it again from its start; the etag starts over with it.
int SeekFile(void* arg, curl_off_t offset, int origin) {
    auto* up = static_cast<Upload*>(arg);
    if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
    up->etag.Reset();
    up->read = 0;
    return CURL_SEEKFUNC_OK;
}

constexpr const char* kHeaderTooLarge = "response header too large";

// Returning less than was given makes libcurl end the transfer with an error.
size_t Keep(Upload* up, Qiniu_Buffer* buffer, const char* data, size_t size) {
    if (buffer == &up->client->respHeader && buffer->len + size > kMaxHeaderBytes) {
        up->answer_error = std::string(kHeaderTooLarge) +
                           ": the storage service's header block exceeds " +
                           std::to_string(kMaxHeaderBytes) + " bytes";
        return 0;
    }
    if (buffer->len + size > kMaxAnswerBytes) {
        up->answer_error =
            "the storage service's answer exceeds " + std::to_string(kMaxAnswerBytes) + " bytes";
        return 0;
    }
    if (!qiniu::BufferAppend(buffer, data, size)) {
        up->answer_error = "out of memory while receiving the storage service's answer";
        return 0;
    }
    return size;
}

size_t OnHeader(char* data, size_t size, size_t nitems, void* arg) {
    auto* up = static_cast<Upload*>(arg);
    size_t n = size * nitems;
    // An interim answer (100 Continue) precedes the final one; only the final block is kept.
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        qiniu::BufferClear(&up->client->respHeader);
        up->header_done = false;
    }
    if ((n == 2 && std::memcmp(data, "\r\n", 2) == 0) || (n == 1 && data[0] == '\n')) {
        up->header_done = true;
    }
    return Keep(up, &up->client->respHeader, data, n);
}

size_t OnBody(char* data, size_t size, size_t nitems, void* arg) {
    auto* up = static_cast<Upload*>(arg);
    return Keep(up, &up->client->b, data, size * nitems);
}

// libcurl calls this at least once a second, whatever moves, so a cancel is seen within one.
int OnProgress(void* arg, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* up = static_cast<Upload*>(arg);
    if (up->extra->notify != nullptr) up->extra->notify(up->extra->notifyRecvr, ulnow, ultotal);
    return up->extra->cancel != nullptr && up->extra->cancel->load() != 0;
}

bool AddField(curl_mime* form, const char* name, const char* value) {
    curl_mimepart* part = curl_mime_addpart(form);
    return part != nullptr && curl_mime_name(part, name) == CURLE_OK &&
           curl_mime_data(part, value, CURL_ZERO_TERMINATED) == CURLE_OK;
}

// What libcurl returns when a header line or block is over its own limits.
bool IsTooLarge(CURLcode rc) {
#if LIBCURL_VERSION_NUM >= 0x080600
    if (rc == CURLE_TOO_LARGE) return true;
#endif
    return rc == CURLE_OUT_OF_MEMORY;
}

// Makes the call's result, its message owned by the client until the next call.
Qiniu_Error Finish(Qiniu_Client* client, int code, const std::string& message) {
    client->errorMessage = static_cast<char*>(std::malloc(message.size() + 1));
    if (client->errorMessage == nullptr) return Qiniu_Error{code, "out of memory"};
    std::memcpy(client->errorMessage, message.c_str(), message.size() + 1);
    return Qiniu_Error{code, client->errorMessage};
}

// Sets every option of the exchange; the first failure stops the rest.
CURLcode Configure(CURL* curl, const std::string& url, const std::string& ca_file, long stall_s,
                   curl_mime* form, curl_slist* headers, char* error_buffer, Upload* up) {
    // https only, and no redirects: a form upload is answered where it is sent.
    CURLcode rc = zcurl::SetVerifiedTransport(curl, ca_file, "https", "https");
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // One request per connection gains nothing from HTTP/2, whose flow-control windows can only
    // slow a large upload down.
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    // No total limit: a large file that keeps moving may take as long as it needs. What fails is
    // a transfer with no progress at all, in either direction, for stall_s seconds.
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, stall_s);
    set(CURLOPT_USERAGENT, "zolvane/" ZOLVANE_VERSION);
    set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    set(CURLOPT_MIMEPOST, form);
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_HEADERFUNCTION, OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(up));
    set(CURLOPT_WRITEFUNCTION, OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(up));
    set(CURLOPT_ERRORBUFFER, error_buffer);
    if (up->extra != nullptr && (up->extra->notify != nullptr || up->extra->cancel != nullptr)) {
        set(CURLOPT_XFERINFOFUNCTION, OnProgress);
        set(CURLOPT_XFERINFODATA, static_cast<void*>(up));
        set(CURLOPT_NOPROGRESS, 0L);
    }
    return rc;
}

}  // namespace

extern "C" Qiniu_Error Qiniu_Io_PutFile(Qiniu_Client* self, Qiniu_Io_PutRet* ret,
                                        const char* uptoken, const char* key, const char* localFile,
                                        Qiniu_Io_PutExtra* extra) {
    if (ret != nullptr) *ret = Qiniu_Io_PutRet{};
    if (self == nullptr) return Qiniu_Error{Qiniu_Err_InvalidArgument, "no storage client"};
    if (!self->initialised) {
        return Qiniu_Error{Qiniu_Err_InvalidArgument, "the storage client is not initialised"};
    }
    std::free(self->errorMessage);
    self->errorMessage = nullptr;
    std::free(self->putRetText);
    self->putRetText = nullptr;
    qiniu::BufferClear(&self->respHeader);
    qiniu::BufferClear(&self->b);

    if (uptoken == nullptr) return Finish(self, Qiniu_Err_InvalidArgument, "no upload token");
    if (localFile == nullptr) return Finish(self, Qiniu_Err_InvalidArgument, "no local file name");

    // Callers hand over narrow text in the ANSI code page; the service takes keys in UTF-8. A key
    // that does not convert exactly would store the object under another key: nothing is sent.
    std::string utf8_key;
    std::string key_error;
    if (key != nullptr && !qiniu::KeyToUtf8(key, &utf8_key, &key_error)) {
        return Finish(self, Qiniu_Err_InvalidKey, key_error);
    }

    Upload up;
    up.client = self;
    up.path = localFile;
    up.extra = extra;

    os::File file;
    os::FileStamp stamp;
    std::string file_error;
    if (!qiniu::OpenRegularFile(localFile, &file, &stamp, &file_error) ||
        (stamp.size == 0 && !qiniu::ExpectEndOfFile(file, localFile, 0, &file_error))) {
        return Finish(self, Qiniu_Err_LocalFile, file_error);
    }
    up.file = &file;
    up.size = stamp.size;

    const std::string url = self->upHost != nullptr ? self->upHost : qiniu::ZoneUploadUrl();
    if (url.rfind("https://", 0) != 0) {
        return Finish(self, Qiniu_Err_Settings, "the upload host " + Quoted(url.c_str()) +
                                                    " is not an https:// URL");
    }
    const std::string ca_file = self->caFile != nullptr ? self->caFile : "";

    if (zcurl::GlobalInit() != CURLE_OK) {
        return Finish(self, Qiniu_Err_Library, "libcurl failed to initialise");
    }
    zcurl::EasyPtr curl(curl_easy_init());
    if (!curl) return Finish(self, Qiniu_Err_Library, "libcurl failed to make a transfer handle");
    zcurl::MimePtr form(curl_mime_init(curl.get()));
    // An empty Expect header stops libcurl from waiting for "100 Continue": the service cannot
    // judge the upload before reading the token, which is inside the body anyway.
    zcurl::SlistPtr headers(curl_slist_append(nullptr, "Expect:"));
    // The form's filename is only a label of the content (the object is named by the key), so a
    // name that is not valid text in the ANSI code page goes with its bad bytes replaced. The file
    // itself is opened by its narrow name, which is what the file system holds.
    const std::string utf8_name = AnsiToUtf8(os::BaseName(localFile));
    bool form_ok = form != nullptr && headers != nullptr &&
                   AddField(form.get(), "token", uptoken) &&
                   (key == nullptr || AddField(form.get(), "key", utf8_key.c_str()));
    if (form_ok) {
        // The file goes last: the service reads the fields before the content.
        curl_mimepart* part = curl_mime_addpart(form.get());
        form_ok = part != nullptr && curl_mime_name(part, "file") == CURLE_OK &&
                  curl_mime_filename(part, utf8_name.c_str()) == CURLE_OK &&
                  curl_mime_data_cb(part, up.size, ReadFile, SeekFile, nullptr, &up) == CURLE_OK;
    }
    if (!form_ok) return Finish(self, Qiniu_Err_Library, "libcurl failed to build the upload form");

    long stall_s = self->stallSeconds > 0 ? self->stallSeconds : QINIU_DEFAULT_STALL_SECONDS;
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURLcode rc = Configure(curl.get(), url, ca_file, stall_s, form.get(), headers.get(),
                            error_buffer, &up);
    if (rc != CURLE_OK) {
        return Finish(self, Qiniu_Err_Library,
                      std::string("libcurl refused an option: ") + curl_easy_strerror(rc));
    }

    rc = curl_easy_perform(curl.get());
    long status = 0;
    if (curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    std::string body(Qiniu_Buffer_CStr(&self->b), self->b.len);

    if (rc == CURLE_ABORTED_BY_CALLBACK && extra != nullptr && extra->cancel != nullptr &&
        extra->cancel->load() != 0) {
        return Finish(self, Qiniu_Err_Cancelled, "cancelled");
    }
    if (rc != CURLE_OK) {
        if (!up.local_error.empty()) return Finish(self, Qiniu_Err_LocalFile, up.local_error);
        if (!up.answer_error.empty()) return Finish(self, Qiniu_Err_BadReply, up.answer_error);
        // libcurl refuses a header line over 100 KiB itself, before our cap sees it, and (before
        // 8.6) calls that running out of memory.
        if (!up.header_done && IsTooLarge(rc)) {
            return Finish(self, Qiniu_Err_BadReply,
                          std::string(kHeaderTooLarge) +
                              ": a header line of the storage service's answer exceeds what "
                              "libcurl takes");
        }
        // A service that refuses the upload may answer and close before the whole file was sent;
        // its status then says more than the failure to send the rest.
        if (status >= 300) {
            qiniu::PutOutcome refused = qiniu::JudgeReply(status, body, qiniu::SentUpload{});
            return Finish(self, refused.code, refused.message);
        }
        return Finish(self, Qiniu_Err_NoResponse,
                      error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc));
    }

    if (status == 200 && up.read != up.size) {
        return Finish(self, Qiniu_Err_BadReply,
                      "the storage service reported success after " + std::to_string(up.read) +
                          " of the file's " + std::to_string(up.size) + " bytes");
    }
    std::string sent_etag;
    if (!up.etag.Final(&sent_etag)) {
        return Finish(self, Qiniu_Err_Library, "OpenSSL failed to hash the file sent");
    }
    qiniu::SentUpload sent;
    sent.etag = sent_etag;
    if (key != nullptr) sent.key = utf8_key;
    sent.policy = qiniu::ReadPolicyFacts(uptoken);
    qiniu::PutOutcome outcome = qiniu::JudgeReply(status, body, sent);
    if (outcome.code == 200 && ret != nullptr) {
        size_t size = outcome.hash.size() + 1 + outcome.key.size() + 1;
        self->putRetText = static_cast<char*>(std::malloc(size));
        if (self->putRetText != nullptr) {
            std::memcpy(self->putRetText, outcome.hash.c_str(), outcome.hash.size() + 1);
            std::memcpy(self->putRetText + outcome.hash.size() + 1, outcome.key.c_str(),
                        outcome.key.size() + 1);
            ret->hash = self->putRetText;
            ret->key = self->putRetText + outcome.hash.size() + 1;
        }
    }
    return Finish(self, outcome.code, outcome.message);
}
