// The HTTP servers' TLS connections, served by a loop of our own around the library's parsing and
// routing of each request (Server::process_request). The library's own loop waited only its
// keep-alive time (1 s) for a connection's first request after the handshake, kept every header
// line it was sent however many there were, and bounded each read of a body but not how slowly
// the body came. Here a connection's head has a size and a number of lines it may not pass (431,
// then the connection closes), the first head may take the head time limit from the moment the
// connection was accepted, and a body read through the library or through BodyStream must keep a
// pace (body_pace.h).
//
// A connection waits for its handshake and for each request's head in the lobby (lobby.h), which
// holds thousands of them on one thread, and gets a worker only once the head is in. A worker
// taken by a connection still in its handshake let a few hundred clients that never finish one
// hold every worker, and the connections queued behind them had their time counted only from when
// a worker took them.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sandbox/body_pace.h"
#include "sandbox/lobby.h"
#include "sandbox/worker_pool.h"

namespace sandbox {

struct ConnectionLimits {
    // The first head must be whole within head_time of the connection's acceptance (handshake
    // included); a later one must begin within idle of the previous answer and be whole within
    // idle + head_time of it.
    std::chrono::milliseconds head_time{5000};
    std::chrono::milliseconds idle{1000};
    std::size_t head_bytes = 256 << 10;  // request line, header lines and the blank line
    std::size_t head_lines = 100;        // header lines
    BodyPaceLimits body;
    std::chrono::milliseconds write_silence{5000};  // a client that reads none of its answer
};

// Counts a request head's bytes and lines as they pass, until the blank line that ends it.
class HeadMeter {
public:
    // How many of the n bytes belong to the head (all of them until its end is seen).
    std::size_t Feed(const char* p, std::size_t n);
    bool whole() const { return whole_; }
    bool beyond(const ConnectionLimits& limits) const;

private:
    std::size_t bytes_ = 0;
    std::size_t lines_ = 0;  // lines ended so far, the request line included
    std::size_t line_bytes_ = 0;
    char last_ = 0;
    bool whole_ = false;
};

// One TLS connection, from its acceptance to its close: in the lobby it is taken through its
// handshake and each head without waiting; on a worker it is the library's stream, where reading
// the head counts it against the limits and reading a body keeps to its pace. Owns the socket and
// the SSL object; closing sends close_notify when the connection is sound.
class TlsConnection : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    // Null (the socket closed) when OpenSSL cannot take the socket.
    static std::unique_ptr<TlsConnection> Open(SSL_CTX* ctx, int fd, Clock::time_point accepted,
                                               const ConnectionLimits& limits,
                                               std::size_t max_requests,
                                               std::function<bool()> stopping);
    ~TlsConnection() override;
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // The connection that serves a request (from Request::ssl); null when it is not ours.
    static TlsConnection* Of(const SSL* ssl);

    // In the lobby. What the connection waits for once it has taken what the socket had: a
    // readable or writable socket, a worker (its head is in, or too large to wait for here), or
    // nothing (it ended).
    enum class Next { kRead, kWrite, kWorker, kGone };
    Next Advance();
    // When the wait for the head ends, as things stand: its beginning, then its end.
    Clock::time_point deadline() const;
    // After an answer: the next head must begin within idle and be whole within idle + head_time.
    void ExpectNext(Clock::time_point answered);

    // On a worker, before the library reads a head: false when the head's time is over (it came
    // too slowly or waited too long for a worker), and the connection is to be closed.
    bool BeginHead();
    // After BeginHead: this request is the last the connection may carry.
    bool last_request() const { return requests_left_ == 0; }
    SSL* ssl() const { return ssl_; }
    int fd() const { return fd_; }

    // Up to size bytes of the body being read: the count, 0 when the peer ended the connection,
    // -1 when it failed, was too slow or the server stops.
    long ReadBody(char* buf, std::size_t size);
    // Bytes taken from TLS that the library has not read yet.
    bool holds_bytes() const { return held_at_ < held_.size(); }

    // No more requests: the connection broke, was refused, or an answer said so.
    bool done() const { return broken_ || close_after_answer_; }
    bool broken() const { return broken_; }
    void CloseAfterAnswer() { close_after_answer_ = true; }
    bool head_refused() const { return head_refused_; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

private:
    TlsConnection(SSL* ssl, int fd, Clock::time_point accepted, const ConnectionLimits& limits,
                  std::size_t max_requests, std::function<bool()> stopping);

    std::size_t TakeHeld(char* buf, std::size_t size);
    // One SSL read, waiting for bytes until the head's deadline.
    long ReadHead(char* buf, std::size_t size);
    void RefuseHead();  // answers 431 and ends the connection

    SSL* ssl_;
    int fd_;
    const ConnectionLimits& limits_;
    std::function<bool()> stopping_;
    std::size_t requests_left_;

    bool handshaken_ = false;
    Clock::time_point begin_by_;  // the next head's first byte
    Clock::time_point whole_by_;  // its end
    // What the lobby took from TLS for the next head (and whatever came with it), and how far the
    // library has read it.
    std::string held_;
    std::size_t held_at_ = 0;
    std::size_t scanned_ = 0;  // of held_, counted by lobby_meter_
    HeadMeter lobby_meter_;

    bool in_head_ = false;
    HeadMeter meter_;  // the head as the library reads it
    std::optional<BodyPace> pace_;

    bool broken_ = false;
    bool close_after_answer_ = false;
    bool head_refused_ = false;
};

class TlsServer : public httplib::Server {
public:
    // Takes ctx (freed with the server); null: is_valid() is false. At most max_workers requests
    // are served at once; more wait, their heads in, for a worker.
    TlsServer(SSL_CTX* ctx, ConnectionLimits limits, std::size_t max_workers);
    ~TlsServer() override;
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    bool is_valid() const override { return ctx_ != nullptr && lobby_.ok(); }

    // Binds host:port (0: any free port) with a listen queue of kListenBacklog; the port, or -1.
    int Bind(const std::string& host, int port);

    // Connections the kernel queues for accept(): the library's 5 made a burst of clients wait
    // for SYN retries (about 1 s each).
    static constexpr int kListenBacklog = 1024;

    // Connections accepted so far, each counted once whatever came of it.
    std::size_t accepted() const { return accepted_.load(); }

private:
    class Door;
    bool process_and_close_socket(socket_t sock) override;
    void Serve(std::unique_ptr<TlsConnection> conn);
    void Quiesce();  // the library's accept loop ended: close what waits, let the workers finish
    bool Stopping() const { return svr_sock_ == INVALID_SOCKET; }

    SSL_CTX* ctx_;
    const ConnectionLimits limits_;
    std::atomic<std::size_t> accepted_{0};
    WorkerPool pool_;
    Lobby lobby_;  // after pool_: it hands connections to the pool until it is stopped
};

}  // namespace sandbox
