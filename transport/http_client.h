// An HTTP client in the shape of WinHttpClient, over libcurl. TLS peers are always verified;
// the ca_file setting replaces the system's trust store. Proxies come from libcurl's standard
// environment variables (https_proxy, no_proxy).
#pragma once

#include <memory>
#include <string>

class WinHttpClient {
public:
    explicit WinHttpClient(const std::wstring& url);
    ~WinHttpClient();
    WinHttpClient(const WinHttpClient&) = delete;
    WinHttpClient& operator=(const WinHttpClient&) = delete;

    // Complete header lines separated by CR LF.
    bool SetAdditionalRequestHeaders(const std::wstring& headers);
    // Milliseconds; 0 means no limit. Send and receive bound how long the exchange may go
    // without progress.
    bool SetTimeouts(unsigned resolveMs, unsigned connectMs, unsigned sendMs, unsigned receiveMs);
    // PEM file of trusted authorities; empty: the system's store.
    void SetCaFile(const std::string& path);
    // True when a response arrived, whatever its status. At most three attempts. Redirects are
    // followed unless disabled, but never away from https.
    bool SendHttpRequest(const std::wstring& verb = L"GET", bool disableAutoRedirect = false);
    // The body decoded by the charset found in the header block (see DecodeResponseBody).
    std::wstring GetResponseContent() const;
    std::wstring GetResponseHeader() const;
    unsigned GetResponseStatusCode() const;
    // Why the last send failed, for diagnostics.
    std::string GetLastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The first "charset=" value (letters, digits, '-', '_'), case ignored, anywhere in the header
// block; empty when there is none.
std::string FindCharset(const std::string& headerBlock);
// UTF-8 when the charset begins with "utf-8" (case ignored) and the body is valid UTF-8,
// otherwise the ANSI code page; the text ends before the first NUL.
std::wstring DecodeResponseBody(const std::string& body, const std::string& charset);
