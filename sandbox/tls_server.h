// The HTTP servers' TLS connections, served by a loop of our own around the library's parsing and
// routing of each request (Server::process_request). The library's own loop waited only its
// keep-alive time (1 s) for a connection's first request after the handshake, kept every header
// line it was sent however many there were, and bounded each read of a body but not how slowly
// the body came. Here a connection's head has a size and a number of lines it may not pass (431,
// then the connection closes), the first head may take the head time limit, and a body read
// through the library or through BodyStream must keep a pace (body_pace.h).
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "sandbox/body_pace.h"

namespace sandbox {

struct ConnectionLimits {
    // The first head must be whole within head_time of the connection's start (handshake
    // included); a later one must begin within idle of the previous answer and be whole within
    // idle + head_time of it.
    std::chrono::milliseconds head_time{5000};
    std::chrono::milliseconds idle{1000};
    std::size_t head_bytes = 256 << 10;  // request line, header lines and the blank line
    std::size_t head_lines = 100;        // header lines
    BodyPaceLimits body;
    std::chrono::milliseconds write_silence{5000};  // a client that reads none of its answer
};

// One TLS connection as the library's stream: reading the head counts it against the limits,
// reading a body keeps to its pace. Made and used by TlsServer on a worker's thread.
class TlsConnection : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    TlsConnection(SSL* ssl, int fd, const ConnectionLimits& limits, std::function<bool()> stopping);

    // The connection that serves a request (from Request::ssl); null when it is not ours.
    static TlsConnection* Of(const SSL* ssl);

    // Waits until the next request's first bytes are there; false when none came by `by` (or the
    // connection ended or the server stops).
    bool AwaitRequest(Clock::time_point by);
    // A request's head begins: it must be whole by `deadline`.
    void BeginHead(Clock::time_point deadline);

    // Up to size bytes of the body being read: the count, 0 when the peer ended the connection,
    // -1 when it failed, was too slow or the server stops.
    long ReadBody(char* buf, std::size_t size);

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
    // One SSL read, waiting for bytes until `deadline` (head) or as the pace allows (body).
    long ReadHead(char* buf, std::size_t size);
    void RefuseHead();  // answers 431 and ends the connection

    SSL* ssl_;
    int fd_;
    const ConnectionLimits& limits_;
    std::function<bool()> stopping_;

    bool in_head_ = false;
    Clock::time_point head_deadline_;
    std::size_t head_bytes_ = 0;
    std::size_t lines_ = 0;  // lines ended so far, the request line included
    std::size_t line_bytes_ = 0;
    char last_ = 0;
    std::optional<BodyPace> pace_;

    bool broken_ = false;
    bool close_after_answer_ = false;
    bool head_refused_ = false;
};

class TlsServer : public httplib::Server {
public:
    // Takes ctx (freed with the server); null: is_valid() is false.
    TlsServer(SSL_CTX* ctx, ConnectionLimits limits);
    ~TlsServer() override;
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    bool is_valid() const override { return ctx_ != nullptr; }

private:
    bool process_and_close_socket(socket_t sock) override;
    bool Serve(int fd);
    bool Stopping() const { return svr_sock_ == INVALID_SOCKET; }

    SSL_CTX* ctx_;
    const ConnectionLimits limits_;
};

}  // namespace sandbox
