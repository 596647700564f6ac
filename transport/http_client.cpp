#include "transport/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/curl/curl_common.h"
#include "platform/win32/convert.h"
#include "transport/stall_watch.h"

namespace {

using std::chrono::milliseconds;

constexpr int kMaxAttempts = 3;
constexpr long kMaxRedirects = 10;
// Far more than any record-server reply; a larger body is refused rather than buffered.
constexpr std::size_t kMaxBodyBytes = 16u << 20;
constexpr std::size_t kMaxHeaderBytes = 1u << 20;
// How long the loop may sleep between looks at the watch, so that a phase change libcurl made
// without socket activity is still noticed promptly.
constexpr milliseconds kMaxPollWait{100};

using zcurl::EasyPtr;
using zcurl::MultiPtr;
using zcurl::SlistPtr;
using zcurl::UrlPtr;

// The wire carries URLs and header lines as UTF-8 bytes.
bool ToUtf8(const std::wstring& wide, std::string* out) { return WideToBytes(CP_UTF8, wide, out); }

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// One "name: value" line without line breaks or other control characters (tab aside).
bool IsHeaderLine(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return false;
    return std::none_of(line.begin(), line.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

// "scheme://" followed by an authority. libcurl alone would read "https:///p" as the host "p".
bool HasAuthority(std::string_view url) {
    const std::size_t sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return false;
    const std::size_t at = sep + 3;
    return at < url.size() && std::string_view("/?#").find(url[at]) == std::string_view::npos;
}

// A URL that WinHTTP could split: an http or https scheme and a host.
UrlPtr ParseUrl(const std::string& url) {
    if (!HasAuthority(url)) return nullptr;
    UrlPtr handle(curl_url());
    if (!handle) return nullptr;
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
    char* scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return nullptr;
    const bool web = std::string_view(scheme) == "https" || std::string_view(scheme) == "http";
    curl_free(scheme);
    if (!web) return nullptr;
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return nullptr;
    const bool hasHost = host[0] != '\0';
    curl_free(host);
    if (!hasHost) return nullptr;
    return handle;
}

milliseconds Ms(unsigned value) { return milliseconds(value); }

// What went wrong, in words whoever reads the trace can act on; libcurl's own text follows it as
// the detail.
std::string Summary(CURL* easy, CURLcode result) {
    switch (result) {
        case CURLE_PEER_FAILED_VERIFICATION:
            return "TLS verification failed";
        case CURLE_SSL_CACERT_BADFILE:
            return "the CA file cannot be used";
        case CURLE_SSL_CONNECT_ERROR:
            return "the TLS handshake failed";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "the host name cannot be resolved";
        case CURLE_COULDNT_CONNECT: {
            long osError = 0;
            if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError) == CURLE_OK &&
                osError == ECONNREFUSED) {
                return "connection refused";
            }
            return "cannot connect";
        }
        // The URL's own scheme was checked when the client was made: only a redirect can lead
        // to a scheme the transfer does not speak.
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "redirect refused (only https is followed)";
        case CURLE_TOO_MANY_REDIRECTS:
            return "redirect refused (too many redirects)";
        case CURLE_GOT_NOTHING:
            return "the server closed the connection without answering";
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return "the connection broke off";
        case CURLE_WEIRD_SERVER_REPLY:
            return "the answer is not HTTP";
        default:
            return "the exchange failed";
    }
}

}  // namespace

struct WinHttpClient::Impl {
    UrlPtr url;  // null when the URL cannot be split
    std::vector<std::string> headerLines;
    bool headersOk = true;
    // WinHTTP's defaults until SetTimeouts is called.
    StallWatch::Limits limits{Ms(0), Ms(60000), Ms(30000), Ms(30000)};
    std::string caFile;

    // The exchange in progress or last finished.
    std::string responseHeaders;
    std::string responseBody;
    unsigned statusCode = 0;
    bool complete = false;
    std::uint64_t bytesReceived = 0;
    bool overLimit = false;
    std::string lastError;
    // Why the last attempt ended without a response: a summary and the detail behind it.
    std::string failSummary;
    std::string failDetail;
    int attempts = 0;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    enum class Outcome { kResponse, kRetry, kGiveUp };

    bool Configure(CURL* easy, const std::string& verb, bool disableAutoRedirect,
                   curl_slist* headers);
    Outcome RunAttempt(CURLM* multi, CURL* easy);
    bool ReadProgress(CURL* easy, StallWatch::Progress* progress);
    void ResetResponse();
    bool Fail(std::string why) {
        lastError = std::move(why);
        return false;
    }

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
};

void WinHttpClient::Impl::ResetResponse() {
    responseHeaders.clear();
    responseBody.clear();
    statusCode = 0;
    complete = false;
    bytesReceived = 0;
    overLimit = false;
    errorBuffer[0] = '\0';
}

std::size_t WinHttpClient::Impl::OnHeader(char* data, std::size_t size, std::size_t count,
                                          void* self) {
    auto* impl = static_cast<Impl*>(self);
    const std::size_t n = size * count;
    impl->bytesReceived += n;
    std::string_view line(data, n);
    // Each response (an interim one, a proxy's answer to CONNECT, a redirect) starts with its
    // status line; only the last one's block is kept.
    if (line.substr(0, 5) == "HTTP/") impl->responseHeaders.clear();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (impl->responseHeaders.size() + line.size() + 2 > kMaxHeaderBytes) {
        impl->overLimit = true;
        return 0;
    }
    impl->responseHeaders.append(line);
    impl->responseHeaders.append("\r\n");
    return n;
}

std::size_t WinHttpClient::Impl::OnBody(char* data, std::size_t size, std::size_t count,
                                        void* self) {
    auto* impl = static_cast<Impl*>(self);
    const std::size_t n = size * count;
    impl->bytesReceived += n;
    if (n > kMaxBodyBytes - impl->responseBody.size()) {
        impl->overLimit = true;
        return 0;  // anything but n makes libcurl end the transfer with an error
    }
    impl->responseBody.append(data, n);
    return n;
}

bool WinHttpClient::Impl::Configure(CURL* easy, const std::string& verb, bool disableAutoRedirect,
                                    curl_slist* headers) {
    auto set = [&](CURLoption option, auto value) {
        return curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    // Redirects never leave https.
    if (zcurl::SetVerifiedTransport(easy, caFile, "http,https", "https") != CURLE_OK) return false;
    bool ok = set(CURLOPT_CURLU, url.get()) &&
              set(CURLOPT_FOLLOWLOCATION, disableAutoRedirect ? 0L : 1L) &&
              set(CURLOPT_MAXREDIRS, kMaxRedirects) &&
              set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
              set(CURLOPT_USERAGENT, "WinHttpClient") && set(CURLOPT_HTTPHEADER, headers) &&
              set(CURLOPT_NOPROGRESS, 1L) && set(CURLOPT_ERRORBUFFER, errorBuffer) &&
              set(CURLOPT_HEADERFUNCTION, &Impl::OnHeader) &&
              set(CURLOPT_HEADERDATA, static_cast<void*>(this)) &&
              set(CURLOPT_WRITEFUNCTION, &Impl::OnBody) &&
              set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    if (!ok) return false;
    // Every verb goes out with an empty body and says so with Content-Length: 0.
    if (verb == "GET") return set(CURLOPT_HTTPGET, 1L);
    if (verb == "HEAD") return set(CURLOPT_NOBODY, 1L);
    ok = set(CURLOPT_POST, 1L) && set(CURLOPT_POSTFIELDS, "") && set(CURLOPT_POSTFIELDSIZE, 0L);
    if (ok && verb != "POST") ok = set(CURLOPT_CUSTOMREQUEST, verb.c_str());
    return ok;
}

bool WinHttpClient::Impl::ReadProgress(CURL* easy, StallWatch::Progress* progress) {
    curl_off_t resolvedUs = 0, connectedUs = 0, securedUs = 0, uploaded = 0;
    long requestSize = 0;
    if (curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &resolvedUs) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectedUs) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &securedUs) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestSize) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded) != CURLE_OK) {
        return false;
    }
    progress->resolved = resolvedUs > 0;
    progress->connected = connectedUs > 0;
    progress->secured = securedUs > 0;
    progress->bytesSent = static_cast<std::uint64_t>(std::max<long>(requestSize, 0)) +
                          static_cast<std::uint64_t>(std::max<curl_off_t>(uploaded, 0));
    progress->bytesReceived = bytesReceived;
    return true;
}

WinHttpClient::Impl::Outcome WinHttpClient::Impl::RunAttempt(CURLM* multi, CURL* easy) {
    ResetResponse();
    failSummary.clear();
    failDetail.clear();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        lastError = "the transfer cannot be started";
        return Outcome::kGiveUp;
    }
    using Clock = StallWatch::Clock;
    StallWatch watch(limits, Clock::now());
    Outcome outcome = Outcome::kRetry;
    for (;;) {
        int running = 0;
        if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
            lastError = curl_multi_strerror(mc);
            outcome = Outcome::kGiveUp;
            break;
        }
        bool done = false;
        CURLcode result = CURLE_OK;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                done = true;
                result = msg->data.result;
            }
        }
        if (done) {
            long status = 0;
            if (result == CURLE_OK &&
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                status > 0) {
                statusCode = static_cast<unsigned>(status);
                outcome = Outcome::kResponse;
            } else if (overLimit || result == CURLE_OUT_OF_MEMORY) {
                // Another attempt would only fetch the same oversized answer again.
                lastError = "the response is too large to hold";
                outcome = Outcome::kGiveUp;
            } else {
                failSummary = Summary(easy, result);
                failDetail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
            }
            break;
        }
        if (running == 0) {
            failSummary = "the transfer ended without a result";
            break;
        }
        StallWatch::Progress progress;
        if (!ReadProgress(easy, &progress)) {
            lastError = "the transfer's progress cannot be read";
            outcome = Outcome::kGiveUp;
            break;
        }
        const Clock::time_point now = Clock::now();
        watch.Observe(progress, now);
        if (const StallWatch::Exceeded exceeded = watch.Check(now);
            exceeded != StallWatch::Exceeded::kNone) {
            failSummary = "timed out";
            failDetail = exceeded == StallWatch::Exceeded::kOverall
                             ? "the attempt went on past its bound of " +
                                   std::to_string(watch.OverallLimit().count()) + " ms"
                             : "no progress within the time-out of its phase";
            break;
        }
        milliseconds wait = kMaxPollWait;
        if (const auto deadline = watch.Deadline()) {
            const auto left = std::chrono::ceil<milliseconds>(*deadline - now);
            wait = std::clamp(left, milliseconds(1), kMaxPollWait);
        }
        if (CURLMcode mc =
                curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
            mc != CURLM_OK) {
            lastError = curl_multi_strerror(mc);
            outcome = Outcome::kGiveUp;
            break;
        }
    }
    // Removing a transfer that has not finished closes its connection, so a late answer to an
    // abandoned attempt can never be taken for the next one's.
    if (curl_multi_remove_handle(multi, easy) != CURLM_OK) outcome = Outcome::kGiveUp;
    if (outcome != Outcome::kResponse) ResetResponse();
    return outcome;
}

WinHttpClient::WinHttpClient(const std::wstring& url) : impl_(std::make_unique<Impl>()) {
    std::string narrow;
    if (zcurl::GlobalInit() == CURLE_OK && ToUtf8(url, &narrow)) impl_->url = ParseUrl(narrow);
}

WinHttpClient::~WinHttpClient() = default;

bool WinHttpClient::SetAdditionalRequestHeaders(const std::wstring& headers) {
    std::string text;
    std::vector<std::string> lines;
    bool ok = ToUtf8(headers, &text);
    std::string_view rest(text);
    while (ok && !rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        if (line.empty()) continue;
        ok = IsHeaderLine(line);
        if (ok) lines.emplace_back(line);
    }
    impl_->headersOk = ok;
    if (ok) impl_->headerLines = std::move(lines);
    return ok;
}

bool WinHttpClient::SetTimeouts(unsigned resolveMs, unsigned connectMs, unsigned sendMs,
                                unsigned receiveMs) {
    impl_->limits = {Ms(resolveMs), Ms(connectMs), Ms(sendMs), Ms(receiveMs)};
    return true;
}

void WinHttpClient::SetCaFile(const std::string& path) { impl_->caFile = path; }

bool WinHttpClient::SendHttpRequest(const std::wstring& verb, bool disableAutoRedirect) {
    Impl& d = *impl_;
    d.ResetResponse();
    d.lastError.clear();
    d.attempts = 0;
    if (zcurl::GlobalInit() != CURLE_OK) return d.Fail("libcurl cannot be initialised");
    if (!d.url) return d.Fail("the URL has no http or https scheme or no host");
    if (!d.headersOk) return d.Fail("the extra request headers are malformed");
    std::string method;
    if (!ToUtf8(verb, &method) || !IsToken(method)) return d.Fail("the verb is malformed");

    // curl adds "Accept: */*" by itself; an empty value removes it.
    SlistPtr headers;
    for (const std::string& line : d.headerLines) {
        if (!zcurl::AppendHeader(&headers, line.c_str())) return d.Fail("out of memory");
    }
    if (!zcurl::AppendHeader(&headers, "Accept:")) return d.Fail("out of memory");

    EasyPtr easy(curl_easy_init());
    MultiPtr multi(curl_multi_init());
    if (!easy || !multi) return d.Fail("libcurl cannot make a transfer");
    if (!d.Configure(easy.get(), method, disableAutoRedirect, headers.get())) {
        return d.Fail("libcurl refused an option");
    }
    while (d.attempts < kMaxAttempts) {
        ++d.attempts;
        switch (d.RunAttempt(multi.get(), easy.get())) {
            case Impl::Outcome::kResponse:
                d.complete = true;
                d.lastError.clear();
                return true;
            case Impl::Outcome::kGiveUp:
                return false;
            case Impl::Outcome::kRetry:
                break;
        }
    }
    d.lastError = d.failSummary + " after " + std::to_string(d.attempts) + " attempts";
    if (!d.failDetail.empty()) d.lastError += ": " + d.failDetail;
    return false;
}

std::wstring WinHttpClient::GetResponseContent() const {
    if (!impl_->complete) return {};
    return DecodeResponseBody(impl_->responseBody, FindCharset(impl_->responseHeaders));
}

std::string WinHttpClient::GetResponseHeader() const { return impl_->responseHeaders; }

unsigned WinHttpClient::GetResponseStatusCode() const { return impl_->statusCode; }

std::string WinHttpClient::GetLastError() const { return impl_->lastError; }

int WinHttpClient::GetAttemptCount() const { return impl_->attempts; }
