// One request of either upload on a libcurl handle: the options every request shares, and its
// answer collected under the same caps, so that both uploads receive and judge answers alike.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/qiniu/result.h"

namespace qiniu {

// An answer of the service is a small JSON object after a few headers. A peer that sends more is
// not the service and must not make the client's memory grow. The header cap stays under
// libcurl's own (300 KiB in all), so that a long header block is reported as ours.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
constexpr std::size_t kMaxHeaderBytes = 64 << 10;

struct Exchange {
    std::string header;        // the final answer's header block, status line included
    std::string body;          // the answer's body
    long status = 0;           // set by EndExchange; 0 when no status line arrived
    bool header_done = false;  // the header block's empty line came
    std::string local_error;   // the caller's reading of the local file failed
    std::string answer_error;  // the answer broke a cap
    char error[CURL_ERROR_SIZE] = {};
    // When given, set to now whenever a byte of the answer arrives.
    std::chrono::steady_clock::time_point* activity = nullptr;
    // Seconds the whole answer may take from its first byte; 0: no bound. The silence before it is
    // the no-progress bound's.
    long answer_s = 0;
    // When given, called with the request body's size and the bytes of it sent, at least once a
    // second; non-zero ends the transfer (libcurl then returns CURLE_ABORTED_BY_CALLBACK).
    int (*progress)(void* arg, curl_off_t ultotal, curl_off_t ulnow) = nullptr;
    void* progress_arg = nullptr;
    // Set by the transfer.
    std::optional<std::chrono::steady_clock::time_point> answer_from;  // its first byte came
    bool late = false;  // the answer did not end within answer_s of its first byte

    // Ready for the next request on the same handle (its bounds and hooks stay).
    void Clear();
};

// Sets what every request shares: verified https only and no redirects (the service answers
// where it is asked), HTTP/1.1 (a connection per transfer; HTTP/2 would squeeze parallel parts
// into one TCP stream and slow a large upload with its windows), the 10 s connect bound, failure
// after stall_s seconds without progress in either direction but no total limit, our user agent,
// the header lines, the answer into *ex under the caps above, and its deadline: a peer that drips
// its answer a byte at a time never stalls, and would otherwise hold the caller for as long as it
// likes. A refused option fails the result (LibcurlFailure).
Result ConfigureExchange(CURL* easy, const std::string& url, const std::string& ca_file,
                         long stall_s, curl_slist* headers, Exchange* ex);

// Where a libcurl call's code becomes the client's result: code 0 for CURLE_OK (CURLM_OK), else
// Qiniu_Err_Library with "<doing>: <libcurl's text>".
Result LibcurlFailure(const char* doing, CURLcode rc);
Result LibcurlFailure(const char* doing, CURLMcode rc);

// Judges how the exchange ended, before the content of its answer: code 0 when a whole answer
// with status 200 arrived (what it says is the caller's to judge); otherwise the failure: the local
// file's, an answer over a cap or a header block libcurl refused ("response header too large"),
// no answer at all or none within its deadline (Qiniu_Err_NoResponse), or the service's status and
// error text. ex->status is set either way.
Result EndExchange(CURL* easy, CURLcode rc, Exchange* ex);

}  // namespace qiniu
