// An HTTP client in the shape of WinHttpClient, over libcurl. TLS peers are always verified;
// the ca_file setting replaces the system's trust store. Proxies come from libcurl's standard
// environment variables (https_proxy, no_proxy). Only http and https are spoken, and redirects
// never leave https.
#pragma once

#include <memory>
#include <string>

#include "transport/response_text.h"

class WinHttpClient {
public:
    // The URL is checked here; a URL without scheme or host makes every send fail at once.
    explicit WinHttpClient(const std::wstring& url);
    ~WinHttpClient();
    WinHttpClient(const WinHttpClient&) = delete;
    WinHttpClient& operator=(const WinHttpClient&) = delete;

    // Complete header lines separated by CR LF. False (and the client refuses to send) when a
    // line is not "name: value" or holds a bare CR or LF.
    bool SetAdditionalRequestHeaders(const std::wstring& headers);
    // Milliseconds; 0 means no limit. Send and receive bound how long the exchange may go
    // without progress, not its whole length.
    bool SetTimeouts(unsigned resolveMs, unsigned connectMs, unsigned sendMs, unsigned receiveMs);
    // PEM file of trusted authorities, used instead of the system's store; empty: the system's.
    void SetCaFile(const std::string& path);
    // True when a response arrived, whatever its status. At most three attempts; an attempt
    // that gets no complete response is repeated. Redirects are followed unless disabled.
    bool SendHttpRequest(const std::wstring& verb = L"GET", bool disableAutoRedirect = false);
    // The body decoded by the charset found in the header block (see DecodeResponseBody);
    // empty before a successful send.
    std::wstring GetResponseContent() const;
    // The final response's status line and header lines, each ended by CR LF, as received.
    std::string GetResponseHeader() const;
    unsigned GetResponseStatusCode() const;
    // Why the last send failed, for diagnostics. Holds no header or body content.
    std::string GetLastError() const;
    // How many attempts the last send made.
    int GetAttemptCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
