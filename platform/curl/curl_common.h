// What every libcurl user of ours shares: the process-wide set-up, owning handles, and the
// options that make a transfer verify its peer.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace zcurl {

// curl_global_init, once per process whatever the thread; later calls return the first result.
// libcurl's global set-up is not safe to race with another thread's first use.
CURLcode GlobalInit();

// CURL and CURLM are both void, so each handle kind has a deleter of its own.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct Deleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SharePtr = std::unique_ptr<CURLSH, ShareDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using UrlPtr = std::unique_ptr<CURLU, Deleter>;
using SlistPtr = std::unique_ptr<curl_slist, Deleter>;
using MimePtr = std::unique_ptr<curl_mime, Deleter>;

// Appends a line to a header list; false (the list unchanged) when libcurl is out of memory.
bool AppendHeader(SlistPtr* list, const char* line);

// Peer and host verified always; caFile, when not empty, replaces the system's trust store
// (Debian's libcurl also trusts the directory /etc/ssl/certs by default, which is unset too).
// protocols and redirectProtocols are libcurl's comma-separated scheme lists. Returns the first
// option libcurl refused, or CURLE_OK.
CURLcode SetVerifiedTransport(CURL* easy, const std::string& caFile, const char* protocols,
                              const char* redirectProtocols);

}  // namespace zcurl
