#include "sandbox/tls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace sandbox {
namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices so that a stopping server is noticed.
constexpr auto kSlice = std::chrono::milliseconds(50);
// What the lobby holds of a head: a usual one is well under 2 KiB. A larger one goes on to a
// worker, which reads the rest within the same time limit; thousands of waiting connections must
// not each hold up to the head's whole bound (256 KiB).
constexpr std::size_t kLobbyHeld = 16 << 10;
constexpr std::size_t kLobbyRead = 4 << 10;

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

std::size_t HeadMeter::Feed(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && !whole_) {
        const char c = p[i++];
        ++bytes_;
        ++line_bytes_;
        if (c == '\n') {
            const bool blank = line_bytes_ == 2 && last_ == '\r' && lines_ > 0;
            line_bytes_ = 0;
            if (blank) {
                whole_ = true;
            } else {
                ++lines_;
            }
        }
        last_ = c;
    }
    return i;
}

bool HeadMeter::beyond(const ConnectionLimits& limits) const {
    // lines_ counts the request line too.
    return !whole_ && (bytes_ > limits.head_bytes || lines_ > limits.head_lines + 1);
}

std::unique_ptr<TlsConnection> TlsConnection::Open(SSL_CTX* ctx, int fd, Clock::time_point accepted,
                                                   const ConnectionLimits& limits,
                                                   std::size_t max_requests,
                                                   std::function<bool()> stopping) {
    // Every wait is ours (epoll or poll with a deadline), not the socket's own timeouts.
    const int flags = ::fcntl(fd, F_GETFL);
    SSL* ssl = nullptr;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        (ssl = SSL_new(ctx)) == nullptr || SSL_set_fd(ssl, fd) != 1) {
        ERR_clear_error();
        if (ssl != nullptr) SSL_free(ssl);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<TlsConnection> conn(new TlsConnection(
        ssl, fd, accepted, limits, std::max<std::size_t>(max_requests, 1), std::move(stopping)));
    if (SSL_set_app_data(ssl, conn.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return conn;
}

TlsConnection::TlsConnection(SSL* ssl, int fd, Clock::time_point accepted,
                             const ConnectionLimits& limits, std::size_t max_requests,
                             std::function<bool()> stopping)
    : ssl_(ssl),
      fd_(fd),
      limits_(limits),
      stopping_(std::move(stopping)),
      requests_left_(max_requests),
      begin_by_(accepted + limits.head_time),
      whole_by_(begin_by_) {}

TlsConnection::~TlsConnection() {
    if (handshaken_ && !broken_) {
        SSL_shutdown(ssl_);  // close_notify, once; the peer need not answer
        ERR_clear_error();
    }
    SSL_set_app_data(ssl_, nullptr);
    SSL_free(ssl_);
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
}

TlsConnection* TlsConnection::Of(const SSL* ssl) {
    return ssl != nullptr ? static_cast<TlsConnection*>(SSL_get_app_data(ssl)) : nullptr;
}

TlsConnection::Next TlsConnection::Advance() {
    if (!handshaken_) {
        const int r = SSL_accept(ssl_);
        if (r != 1) {
            const int error = SSL_get_error(ssl_, r);
            ERR_clear_error();
            if (error == SSL_ERROR_WANT_READ) return Next::kRead;
            if (error == SSL_ERROR_WANT_WRITE) return Next::kWrite;
            broken_ = true;
            return Next::kGone;
        }
        handshaken_ = true;
    }
    while (true) {
        // What is held may already hold the head: a client that sent it with the previous one.
        if (scanned_ < held_.size()) {
            scanned_ += lobby_meter_.Feed(held_.data() + scanned_, held_.size() - scanned_);
        }
        if (lobby_meter_.whole() || lobby_meter_.beyond(limits_) ||
            held_.size() - held_at_ >= kLobbyHeld) {
            return Next::kWorker;
        }
        const std::size_t old = held_.size();
        held_.resize(old + kLobbyRead);
        std::size_t got = 0;
        const int ok = SSL_read_ex(ssl_, held_.data() + old, kLobbyRead, &got);
        held_.resize(old + (ok == 1 ? got : 0));
        if (ok == 1) continue;
        const int error = SSL_get_error(ssl_, 0);
        ERR_clear_error();
        if (error == SSL_ERROR_WANT_READ) return Next::kRead;
        if (error == SSL_ERROR_WANT_WRITE) return Next::kWrite;
        if (error != SSL_ERROR_ZERO_RETURN) broken_ = true;
        return Next::kGone;
    }
}

TlsConnection::Clock::time_point TlsConnection::deadline() const {
    return holds_bytes() ? whole_by_ : begin_by_;
}

void TlsConnection::ExpectNext(Clock::time_point answered) {
    begin_by_ = answered + limits_.idle;
    whole_by_ = begin_by_ + limits_.head_time;
    held_.erase(0, held_at_);
    held_at_ = 0;
    scanned_ = 0;
    lobby_meter_ = HeadMeter();
}

bool TlsConnection::BeginHead() {
    // A head that is in waited for a worker, as long as that took; one still coming has its time.
    if (broken_ || stopping_() || (!lobby_meter_.whole() && Clock::now() >= whole_by_)) {
        return false;
    }
    --requests_left_;
    in_head_ = true;
    meter_ = HeadMeter();
    pace_.reset();
    return true;
}

bool TlsConnection::is_readable() const {
    pollfd p{fd_, POLLIN, 0};
    return holds_bytes() || SSL_has_pending(ssl_) == 1 || ::poll(&p, 1, 0) > 0;
}

bool TlsConnection::is_writable() const {
    pollfd p{fd_, POLLOUT, 0};
    return ::poll(&p, 1, 0) > 0;
}

std::size_t TlsConnection::TakeHeld(char* buf, std::size_t size) {
    const std::size_t n = std::min(size, held_.size() - held_at_);
    if (n == 0) return 0;
    std::memcpy(buf, held_.data() + held_at_, n);
    held_at_ += n;
    if (held_at_ == held_.size()) {
        std::string().swap(held_);  // a kept-alive connection holds nothing while it waits
        held_at_ = 0;
        scanned_ = 0;
    }
    return n;
}

long TlsConnection::ReadHead(char* buf, std::size_t size) {
    while (true) {
        std::size_t got = 0;
        if (SSL_read_ex(ssl_, buf, size, &got) == 1) return static_cast<long>(got);
        const int error = SSL_get_error(ssl_, 0);
        ERR_clear_error();
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (!Retryable(error) || stopping_()) return -1;
        const auto left = whole_by_ - Clock::now();
        if (left <= Clock::duration(0)) return -1;  // late: closed unanswered
        WaitFor(fd_, error, left);
    }
}

long TlsConnection::ReadBody(char* buf, std::size_t size) {
    if (broken_) return -1;
    if (!pace_) pace_.emplace(limits_.body);
    if (const std::size_t held = TakeHeld(buf, size); held > 0) {
        if (pace_->Waited(Clock::duration(0), held)) return static_cast<long>(held);
        broken_ = true;
        return -1;
    }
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
    long n = static_cast<long>(TakeHeld(ptr, size));
    if (n == 0) n = ReadHead(ptr, size);
    if (n <= 0) {
        broken_ = true;
        return n;
    }
    meter_.Feed(ptr, static_cast<std::size_t>(n));
    if (meter_.whole()) in_head_ = false;
    if (meter_.beyond(limits_)) {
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

// The library's task queue, given each accepted socket by its accept loop: the socket goes to
// the lobby at once, on the accept loop's thread. When the loop ends (stop()), what waits is
// closed and the workers finish, before listen_after_bind returns.
class TlsServer::Door : public httplib::TaskQueue {
public:
    explicit Door(TlsServer* server) : server_(server) {}
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { server_->Quiesce(); }

private:
    TlsServer* server_;
};

TlsServer::TlsServer(SSL_CTX* ctx, ConnectionLimits limits, std::size_t max_workers)
    : ctx_(ctx),
      limits_(limits),
      pool_(std::max<std::size_t>(max_workers, 1)),
      lobby_([this](std::unique_ptr<TlsConnection> conn) {
          // A pool's job is a std::function, which must be copyable.
          auto held = std::make_shared<std::unique_ptr<TlsConnection>>(std::move(conn));
          pool_.enqueue([this, held] { Serve(std::move(*held)); });
      }) {
    new_task_queue = [this] { return new Door(this); };
}

TlsServer::~TlsServer() {
    Quiesce();
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

int TlsServer::Bind(const std::string& host, int port) {
    const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
    if (bound <= 0) return -1;
    // The library listens with a queue of 5; listening again only sets the queue's length.
    if (::listen(svr_sock_, kListenBacklog) != 0) return -1;
    return bound;
}

bool TlsServer::process_and_close_socket(socket_t sock) {
    ++accepted_;
    std::unique_ptr<TlsConnection> conn = TlsConnection::Open(
        ctx_, sock, Clock::now(), limits_, keep_alive_max_count_, [this] { return Stopping(); });
    if (!conn) return false;
    lobby_.Admit(std::move(conn));
    return true;
}

void TlsServer::Quiesce() {
    lobby_.Stop();
    pool_.shutdown();
}

void TlsServer::Serve(std::unique_ptr<TlsConnection> conn) {
    if (Stopping() || !conn->BeginHead()) return;
    bool closed = false;
    SSL* ssl = conn->ssl();
    const bool ok = process_request(*conn, conn->last_request(), closed,
                                    [ssl](httplib::Request& req) { req.ssl = ssl; });
    if (!ok || closed || conn->done() || conn->last_request() || Stopping()) return;
    // The next request's head is waited for in the lobby, not on this worker.
    conn->ExpectNext(Clock::now());
    lobby_.Admit(std::move(conn));
}

}  // namespace sandbox
