// Bounds the time a connection may take to deliver a request's head (TLS handshake, request line
// and headers). The HTTP library bounds each read, not their sum, so a client that drips its
// headers a byte at a time would otherwise hold a worker for as long as it likes. The guard
// watches every TLS connection of the servers it is attached to and shuts down the socket of one
// whose head is late; the library then ends the connection as if the peer had hung up.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace sandbox {

class ConnectionGuard {
public:
    // head_limit: from the start of the handshake, or from the end of the previous answer plus
    // idle_limit (the keep-alive wait), until the head is read.
    ConnectionGuard(std::chrono::milliseconds head_limit, std::chrono::milliseconds idle_limit);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // Watches the connections of a server's TLS context from their handshake on; call while the
    // context is set up, before it serves. False when OpenSSL refuses.
    bool Attach(SSL_CTX* ctx);
    // The request's head is in: no bound while it is served.
    void HeadRead(const SSL* ssl);
    // The answer is written: the next head must begin within idle_limit and be whole within
    // head_limit after that.
    void Answered(const SSL* ssl);
    // Shuts down every watched connection, for a prompt stop.
    void CloseAll();

    // How many connections were cut for a late head.
    int cut() const;

private:
    static void OnInfo(const SSL* ssl, int where, int ret);
    static void OnFree(void* parent, void* ptr, CRYPTO_EX_DATA* ad, int idx, long argl, void* argp);
    void Watch(SSL* ssl);
    void Forget(const SSL* ssl);
    void Run();

    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds head_limit_;
    const std::chrono::milliseconds idle_limit_;

    mutable std::mutex mutex_;  // guards what follows; held while a socket is shut down, so that
                                // the library cannot close and reuse its descriptor meanwhile
    std::condition_variable wake_;
    std::map<const SSL*, Clock::time_point> deadlines_;  // time_point::max(): being served
    bool stopping_ = false;
    int cut_ = 0;
    std::thread watcher_;
};

}  // namespace sandbox
