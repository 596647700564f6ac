#include "sandbox/tls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace sandbox {
namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices so that a stopping server is noticed.
constexpr auto kSlice = std::chrono::milliseconds(50);

constexpr char kHeadTooLarge[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\n"
    "Content-Type: application/json\r\n"
    "Content-Length: 44\r\n"
    "Connection: close\r\n"
    "\r\n"
    R"({"error":"request header fields too large"})"
    "\n";
static_assert(sizeof R"({"error":"request header fields too large"})" == 44);

// Waits up to `limit` for the socket to be ready for what SSL asked (error: WANT_READ or
// WANT_WRITE); returns the time waited.
Clock::duration WaitFor(int fd, int error, Clock::duration limit) {
    const auto start = Clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::clamp<Clock::duration>(limit, Clock::duration(0), kSlice));
    pollfd p{fd, static_cast<short>(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    ::poll(&p, 1, static_cast<int>(std::max<long long>(ms.count(), 1)));
    return Clock::now() - start;
}

bool Retryable(int error) { return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE; }

void AddressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    ip.clear();
    port = 0;
    if ((peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) ip = text;
        port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
        if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) != nullptr) ip = text;
        port = ntohs(in6->sin6_port);
    }
}

}  // namespace

TlsConnection::TlsConnection(SSL* ssl, int fd, const ConnectionLimits& limits,
                             std::function<bool()> stopping)
    : ssl_(ssl), fd_(fd), limits_(limits), stopping_(std::move(stopping)) {}

TlsConnection* TlsConnection::Of(const SSL* ssl) {
    return ssl != nullptr ? static_cast<TlsConnection*>(SSL_get_app_data(ssl)) : nullptr;
}

bool TlsConnection::AwaitRequest(Clock::time_point by) {
    while (!broken_) {
        if (SSL_has_pending(ssl_) == 1) return true;
        pollfd p{fd_, POLLIN, 0};
        const auto left = by - Clock::now();
        if (left <= Clock::duration(0) || stopping_()) return false;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min<Clock::duration>(left, kSlice));
        const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(ms.count(), 1)));
        if (n > 0) return (p.revents & POLLIN) != 0;
    }
    return false;
}

void TlsConnection::BeginHead(Clock::time_point deadline) {
    in_head_ = true;
    head_deadline_ = deadline;
    head_bytes_ = 0;
    lines_ = 0;
    line_bytes_ = 0;
    last_ = 0;
    pace_.reset();
}

bool TlsConnection::is_readable() const {
    pollfd p{fd_, POLLIN, 0};
    return SSL_has_pending(ssl_) == 1 || ::poll(&p, 1, 0) > 0;
}

bool TlsConnection::is_writable() const {
    pollfd p{fd_, POLLOUT, 0};
    return ::poll(&p, 1, 0) > 0;
}

long TlsConnection::ReadHead(char* buf, std::size_t size) {
    while (true) {
        std::size_t got = 0;
        if (SSL_read_ex(ssl_, buf, size, &got) == 1) return static_cast<long>(got);
        const int error = SSL_get_error(ssl_, 0);
        ERR_clear_error();
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (!Retryable(error) || stopping_()) return -1;
        const auto left = head_deadline_ - Clock::now();
        if (left <= Clock::duration(0)) return -1;  // late: closed unanswered
        WaitFor(fd_, error, left);
    }
}

long TlsConnection::ReadBody(char* buf, std::size_t size) {
    if (broken_) return -1;
    if (!pace_) pace_.emplace(limits_.body);
    while (true) {
        std::size_t got = 0;
        if (SSL_read_ex(ssl_, buf, size, &got) == 1) {
            if (!pace_->Waited(Clock::duration(0), got)) break;
            return static_cast<long>(got);
        }
        const int error = SSL_get_error(ssl_, 0);
        ERR_clear_error();
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (!Retryable(error) || stopping_()) break;
        if (!pace_->Waited(WaitFor(fd_, error, pace_->WaitLimit()), 0)) break;
    }
    broken_ = true;  // whatever is answered now goes nowhere: the client is not listening
    return -1;
}

ssize_t TlsConnection::read(char* ptr, size_t size) {
    if (broken_) return -1;
    if (!in_head_) return ReadBody(ptr, size);
    // The library reads a head a byte at a time; whatever follows the blank line is the body's.
    const long n = ReadHead(ptr, size);
    if (n <= 0) {
        broken_ = true;
        return n;
    }
    for (long i = 0; i < n && in_head_; ++i) {
        const char c = ptr[i];
        ++head_bytes_;
        ++line_bytes_;
        if (c == '\n') {
            const bool blank = line_bytes_ == 2 && last_ == '\r' && lines_ > 0;
            line_bytes_ = 0;
            if (blank) {
                in_head_ = false;
            } else {
                ++lines_;
            }
        }
        last_ = c;
    }
    // lines_ counts the request line too.
    if (in_head_ && (head_bytes_ > limits_.head_bytes || lines_ > limits_.head_lines + 1)) {
        RefuseHead();
        return -1;
    }
    return n;
}

void TlsConnection::RefuseHead() {
    head_refused_ = true;
    write(kHeadTooLarge, sizeof kHeadTooLarge - 1);
    broken_ = true;
}

ssize_t TlsConnection::write(const char* ptr, size_t size) {
    if (broken_) return -1;
    if (size == 0) return 0;
    auto silent = Clock::duration(0);
    std::size_t written = 0;
    // After a retryable failure OpenSSL wants the same buffer and length again.
    while (SSL_write_ex(ssl_, ptr, size, &written) != 1) {
        const int error = SSL_get_error(ssl_, 0);
        ERR_clear_error();
        if (!Retryable(error) || stopping_() || silent >= limits_.write_silence) {
            broken_ = true;
            return -1;
        }
        silent += WaitFor(fd_, error, limits_.write_silence - silent);
    }
    return static_cast<ssize_t>(written);
}

void TlsConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
    AddressOf(fd_, true, ip, port);
}

void TlsConnection::get_local_ip_and_port(std::string& ip, int& port) const {
    AddressOf(fd_, false, ip, port);
}

TlsServer::TlsServer(SSL_CTX* ctx, ConnectionLimits limits) : ctx_(ctx), limits_(limits) {}

TlsServer::~TlsServer() {
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

bool TlsServer::process_and_close_socket(socket_t sock) {
    const bool ok = Serve(sock);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

bool TlsServer::Serve(int fd) {
    const auto start = Clock::now();
    // Every wait is ours (poll with a deadline), not the socket's own timeouts.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx_), &SSL_free);
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
        ERR_clear_error();
        return false;
    }
    const auto first_head_by = start + limits_.head_time;
    while (true) {
        const int r = SSL_accept(ssl.get());
        if (r == 1) break;
        const int error = SSL_get_error(ssl.get(), r);
        ERR_clear_error();
        if (!Retryable(error) || Stopping() || Clock::now() >= first_head_by) return false;
        WaitFor(fd, error, first_head_by - Clock::now());
    }

    TlsConnection conn(ssl.get(), fd, limits_, [this] { return Stopping(); });
    if (SSL_set_app_data(ssl.get(), &conn) != 1) return false;
    bool ok = true;
    auto begin_by = first_head_by;
    auto whole_by = first_head_by;
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!conn.AwaitRequest(begin_by)) break;
        conn.BeginHead(whole_by);
        bool closed = false;
        ok = process_request(conn, left == 1, closed,
                             [&ssl](httplib::Request& req) { req.ssl = ssl.get(); });
        if (!ok || closed || conn.done()) break;
        const auto answered = Clock::now();
        begin_by = answered + limits_.idle;
        whole_by = begin_by + limits_.head_time;
    }
    if (!conn.broken()) {
        SSL_shutdown(ssl.get());  // close_notify, once; the peer need not answer
        ERR_clear_error();
    }
    SSL_set_app_data(ssl.get(), nullptr);
    return ok;
}

}  // namespace sandbox
