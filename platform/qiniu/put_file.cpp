// Qiniu_Io_PutFile: one form upload, streamed from disk with libcurl's MIME API, hashed as it goes
// on a thread beside the one sending.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/curl/curl_common.h"
#include "platform/os/os.h"
#include "platform/qiniu/budget.h"
#include "platform/qiniu/call_result.h"
#include "platform/qiniu/exchange.h"
#include "platform/qiniu/local_file.h"
#include "platform/qiniu/put_policy.h"
#include "platform/qiniu/qiniu.h"
#include "platform/qiniu/rate_limit.h"
#include "platform/qiniu/read_ahead.h"
#include "platform/qiniu/reply.h"
#include "platform/win32/convert.h"

namespace {

// The file goes to libcurl in pieces of this size: large enough that reading and hashing cost few
// calls per gigabyte, small enough to be nothing beside the process's size.
constexpr long kUploadBufferBytes = 1 << 20;

// Pieces read ahead of libcurl: 2 MiB in all, enough that the reader and hasher never wait on a
// send that has just taken a buffer's worth. Pieces smaller than libcurl's buffer are still in a
// cache when they are copied into it; 1 MiB pieces measured 10 % slower.
constexpr int kPiecesAhead = 8;
constexpr std::size_t kPieceBytes = 256 << 10;

// State one upload shares with libcurl's callbacks.
struct Upload {
    explicit Upload(const qiniu::ReadAheadSource& source)
        : file(source, kPieceBytes, kPiecesAhead), size(source.opened.size) {}
    // Out of the cap's line whatever ends the transfer.
    ~Upload() {
        if (shared_rate != nullptr) shared_rate->Leave(this);
    }
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;
    qiniu::ReadAhead file;  // the bytes handed to libcurl, and their etag
    curl_off_t size = 0;    // bytes of the file to send, fixed when the file was opened
    curl_off_t read = 0;    // bytes handed to libcurl so far
    qiniu::Exchange exchange;
    Qiniu_Io_PutExtra* extra = nullptr;
    qiniu::RateLimit* shared_rate = nullptr;  // a budget's cap, shared with other uploads
};

bool Cancelled(const Upload& up) {
    return up.extra != nullptr && up.extra->cancel != nullptr && up.extra->cancel->load() != 0;
}

// Bytes the upload may send now under its budget's cap, at most want: waits on this thread, the
// transfer's own, for its turn in the cap's line (libcurl has nothing else to do meanwhile), and
// looks at the cancel flag between short waits. 0 when cancelled.
std::size_t WaitForShare(Upload* up, std::size_t want) {
    using Clock = qiniu::RateLimit::Clock;
    while (!Cancelled(*up)) {
        const std::int64_t allowed =
            up->shared_rate->Take(Clock::now(), up, static_cast<std::int64_t>(want), up);
        if (allowed > 0) return static_cast<std::size_t>(allowed);
        const int ms = up->shared_rate->WaitMs(Clock::now(), qiniu::RateLimit::kSharedTurnMs, up);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(ms, 1)));
    }
    return 0;
}

size_t ReadFile(char* buffer, size_t size, size_t nitems, void* arg) {
    auto* up = static_cast<Upload*>(arg);
    std::size_t want = size * nitems;
    if (up->shared_rate != nullptr && want > 0) {
        want = WaitForShare(up, want);
        if (want == 0) return CURL_READFUNC_ABORT;
    }
    const std::int64_t n = up->file.Take(buffer, want, &up->exchange.local_error);
    if (n < 0) return CURL_READFUNC_ABORT;
    up->read += n;
    return static_cast<size_t>(n);
}

// libcurl rewinds a part only to send it again from its start; the etag starts over with it.
int SeekFile(void* arg, curl_off_t offset, int origin) {
    auto* up = static_cast<Upload*>(arg);
    if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
    up->file.Rewind();
    up->read = 0;
    return CURL_SEEKFUNC_OK;
}

// libcurl calls this at least once a second, whatever moves, so a cancel is seen within one.
int OnProgress(void* arg, curl_off_t ultotal, curl_off_t ulnow) {
    auto* up = static_cast<Upload*>(arg);
    if (up->extra->notify != nullptr) up->extra->notify(up->extra->notifyRecvr, ulnow, ultotal);
    return Cancelled(*up);
}

bool AddField(curl_mime* form, const char* name, const char* value) {
    curl_mimepart* part = curl_mime_addpart(form);
    return part != nullptr && curl_mime_name(part, name) == CURLE_OK &&
           curl_mime_data(part, value, CURL_ZERO_TERMINATED) == CURLE_OK;
}

// The form's fields, the file last: the service reads the fields before the content. The
// filename is only a label of the content (the object is named by the key), so a name that is
// not valid text in the ANSI code page goes with its bad bytes replaced.
bool BuildForm(curl_mime* form, const char* uptoken, const std::optional<std::string>& utf8_key,
               const std::string& utf8_name, Upload* up) {
    if (!AddField(form, "token", uptoken)) return false;
    if (utf8_key && !AddField(form, "key", utf8_key->c_str())) return false;
    curl_mimepart* part = curl_mime_addpart(form);
    return part != nullptr && curl_mime_name(part, "file") == CURLE_OK &&
           curl_mime_filename(part, utf8_name.c_str()) == CURLE_OK &&
           curl_mime_data_cb(part, up->size, ReadFile, SeekFile, nullptr, up) == CURLE_OK;
}

// The form upload's own options beside those every request has. Under a cap libcurl sends a
// whole buffer at once and then waits for the average to come down, so the buffer shrinks to the
// cap's burst: a full one would let a short upload beat its cap by a megabyte. A budget's cap is
// kept by the read callback instead (shared_rate), since libcurl's counts one transfer only.
CURLcode ConfigureForm(CURL* curl, curl_mime* form, std::int64_t bytes_per_second,
                       const qiniu::RateLimit* shared_rate) {
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
    };
    long buffer = kUploadBufferBytes;
    if (shared_rate != nullptr) {
        buffer = static_cast<long>(std::min<std::int64_t>(shared_rate->burst(), buffer));
    } else if (bytes_per_second > 0) {
        buffer =
            static_cast<long>(std::min<std::int64_t>(qiniu::BurstOf(bytes_per_second), buffer));
        set(CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(bytes_per_second));
    }
    set(CURLOPT_UPLOAD_BUFFERSIZE, buffer);
    set(CURLOPT_MIMEPOST, form);
    // One idle connection kept per client: the one the next upload takes. When the host changes,
    // the old host's goes as the new one's is kept.
    set(CURLOPT_MAXCONNECTS, 1L);
    return rc;
}

// The client's form-upload handle, made on first use. The same handle for every upload keeps
// its connection and TLS session for the next one: libcurl takes an idle connection only when its
// host and TLS settings (trust store included) match the new request's, and an upload that fails
// on a reused connection before any answer came goes again on a new one (libcurl's own retry, or
// DiedOnReuse), so a changed host or trust store, or a service that dropped an idle connection,
// each cost one new handshake and nothing more. Null when out of memory.
CURL* FormHandle(Qiniu_Client* client) {
    if (client->formHandle == nullptr) client->formHandle = curl_easy_init();
    return static_cast<CURL*>(client->formHandle);
}

// Whether the transfer failed on a kept connection that the service had closed, before any byte
// of an answer came, so that the same upload may go once more on a new connection. libcurl
// sends it again itself when it sees the connection dead while sending the head or reading the
// answer, but not when sending the body fails: Schannel takes a connection the service closed
// while idle (its TLS alert waiting unread) for one with data waiting, and the body then goes
// into a reset socket ("Connection was reset").
bool DiedOnReuse(CURL* easy, CURLcode rc, const Upload& up) {
    if (rc != CURLE_SEND_ERROR && rc != CURLE_RECV_ERROR) return false;
    if (Cancelled(up) || !up.exchange.header.empty() || !up.exchange.local_error.empty()) {
        return false;
    }
    long made = 0;
    return curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &made) == CURLE_OK && made == 0;
}

// Whatever ends the call, the kept handle forgets its options (libcurl keeps its connections and
// TLS sessions through a reset), so that nothing in it points at this call's form, header list,
// error buffer or callbacks' state once they are gone, and the next upload starts from libcurl's
// defaults.
struct ForgetOptions {
    CURL* easy;
    ~ForgetOptions() { curl_easy_reset(easy); }
};

}  // namespace

extern "C" Qiniu_Error Qiniu_Io_PutFile(Qiniu_Client* self, Qiniu_Io_PutRet* ret,
                                        const char* uptoken, const char* key, const char* localFile,
                                        Qiniu_Io_PutExtra* extra) {
    qiniu::CallStart start;
    const qiniu::Result begun = qiniu::BeginUpload(
        self, ret, uptoken, key, localFile, extra != nullptr ? extra->walkedRoot : 0, &start);
    if (begun.failed()) return qiniu::FinishCall(self, begun);
    auto fail = [&](int code, const std::string& message) {
        return qiniu::FinishCall(self, qiniu::Failure(code, message));
    };
    const std::int64_t bytes_per_second = extra != nullptr ? extra->bytesPerSecond : 0;
    if (bytes_per_second < 0) {
        return fail(Qiniu_Err_InvalidArgument, "the cap on the upload's rate cannot be negative");
    }
    std::string err;
    // An empty file gets no read at all, so its end is checked here.
    if (start.stamp.size == 0 &&
        !qiniu::ExpectEndOfFile(start.file, localFile, start.stamp, &err)) {
        return fail(Qiniu_Err_LocalFile, err);
    }

    Upload up(qiniu::ReadAheadSource{&start.file, localFile, start.stamp});
    up.extra = extra;
    Qiniu_Budget* budget = extra != nullptr ? extra->budget : nullptr;
    if (budget != nullptr) up.shared_rate = budget->rate();
    up.exchange.answer_s = start.answer_s;
    if (extra != nullptr && (extra->notify != nullptr || extra->cancel != nullptr)) {
        up.exchange.progress = OnProgress;
        up.exchange.progress_arg = &up;
    }

    if (zcurl::GlobalInit() != CURLE_OK) {
        return fail(Qiniu_Err_Library, "libcurl failed to initialise");
    }
    CURL* const easy = FormHandle(self);
    if (easy == nullptr) return fail(Qiniu_Err_Library, "libcurl failed to make a transfer handle");
    // Declared before what the options point at, so that it goes after them.
    const ForgetOptions forget{easy};
    zcurl::MimePtr form(curl_mime_init(easy));
    // An empty Expect header stops libcurl from waiting for "100 Continue": the service cannot
    // judge the upload before reading the token, which is inside the body anyway.
    zcurl::SlistPtr headers(curl_slist_append(nullptr, "Expect:"));
    if (!form || !headers ||
        !BuildForm(form.get(), uptoken, start.utf8_key, AnsiToUtf8(os::BaseName(localFile)), &up)) {
        return fail(Qiniu_Err_Library, "libcurl failed to build the upload form");
    }
    qiniu::Result configured = qiniu::ConfigureExchange(easy, start.host, start.ca_file,
                                                        start.stall_s, headers.get(), &up.exchange);
    if (!configured.failed()) {
        configured = qiniu::LibcurlFailure(
            "libcurl refused an option",
            ConfigureForm(easy, form.get(), bytes_per_second, up.shared_rate));
    }
    if (configured.failed()) return qiniu::FinishCall(self, configured);

    // One request, so one connection of the budget, from before it goes until the call ends.
    qiniu::BudgetHold connection;
    if (!connection.Take(budget, extra != nullptr ? extra->cancel : nullptr)) {
        return fail(Qiniu_Err_Cancelled, "cancelled");
    }
    CURLcode rc = curl_easy_perform(easy);
    if (DiedOnReuse(easy, rc, up)) {
        up.exchange.Clear();
        up.file.Rewind();
        up.read = 0;
        const CURLcode fresh = curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        if (fresh != CURLE_OK) {
            return qiniu::FinishCall(self, qiniu::LibcurlFailure("libcurl refused an option", fresh));
        }
        rc = curl_easy_perform(easy);
    }
    const qiniu::Exchange& answer = up.exchange;
    auto finish = [&](const qiniu::Result& result) {
        return qiniu::FinishWithAnswer(self, ret, result, answer.header, answer.body);
    };
    if (rc == CURLE_ABORTED_BY_CALLBACK && Cancelled(up)) {
        return finish(qiniu::Failure(Qiniu_Err_Cancelled, "cancelled"));
    }
    if (const qiniu::Result ended = qiniu::EndExchange(easy, rc, &up.exchange);
        ended.failed()) {
        return finish(ended);
    }
    if (up.read != up.size) {
        return finish(
            qiniu::Failure(Qiniu_Err_BadReply, "the storage service reported success after " +
                                                   std::to_string(up.read) + " of the file's " +
                                                   std::to_string(up.size) + " bytes"));
    }
    std::string sent_etag;
    if (!up.file.Final(&sent_etag)) {
        return finish(qiniu::Failure(Qiniu_Err_Library, "OpenSSL failed to hash the file sent"));
    }
    qiniu::SentUpload sent;
    sent.etag = sent_etag;
    if (start.utf8_key) sent.key = *start.utf8_key;
    sent.policy = qiniu::ReadPolicyFacts(uptoken);
    return finish(qiniu::JudgeReply(answer.status, answer.body, sent));
}
