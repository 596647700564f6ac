#include "platform/curl/curl_common.h"

#include <mutex>

namespace zcurl {

CURLcode GlobalInit() {
    static std::once_flag once;
    static CURLcode result = CURLE_FAILED_INIT;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

bool AppendHeader(SlistPtr* list, const char* line) {
    curl_slist* grown = curl_slist_append(list->get(), line);
    if (grown == nullptr) return false;
    (void)list->release();  // grown is the same list, one line longer
    list->reset(grown);
    return true;
}

CURLcode SetVerifiedTransport(CURL* easy, const std::string& caFile, const char* protocols,
                              const char* redirectProtocols) {
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_PROTOCOLS_STR, protocols);
    set(CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) {
        set(CURLOPT_CAINFO, caFile.c_str());
        // A TLS backend without CA folders (Schannel) has none to clear, and says so.
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
            if (rc == CURLE_NOT_BUILT_IN) rc = CURLE_OK;
        }
    }
    // Signals are not libcurl's to take in a program with threads and a toolkit.
    set(CURLOPT_NOSIGNAL, 1L);
    return rc;
}

}  // namespace zcurl
