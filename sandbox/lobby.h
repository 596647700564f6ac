// Where a server's connections wait without a worker: for their TLS handshake, and for each
// request's head, on one thread with epoll. A connection leaves for a worker once its head is in;
// one whose time is over (tls_server.h: from its acceptance for the first head, from the last
// answer for a later one) is closed here, never having held a worker. Thousands of clients that
// open a connection and send half a ClientHello cost a socket and OpenSSL's handshake state each
// (some 60 KiB), and a normal client's handshake does not wait behind them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sandbox {

class TlsConnection;

class Lobby {
public:
    // Called on the lobby's thread with a connection whose head is in.
    using Ready = std::function<void(std::unique_ptr<TlsConnection>)>;

    explicit Lobby(Ready ready);
    ~Lobby();  // stops
    Lobby(const Lobby&) = delete;
    Lobby& operator=(const Lobby&) = delete;

    // False when the system refused what the lobby needs (epoll, an eventfd, its thread).
    bool ok() const { return ok_; }

    // Takes a connection in, from any thread; once stopped, closes it at once.
    void Admit(std::unique_ptr<TlsConnection> conn);
    // Closes every waiting connection and ends the thread. Safe to call more than once.
    void Stop();

private:
    using Clock = std::chrono::steady_clock;
    void Run();
    void Wake();
    void Enter(std::unique_ptr<TlsConnection> conn);
    void Step(TlsConnection* conn);
    void Leave(TlsConnection* conn, bool to_worker);
    void CloseLate(Clock::time_point now);

    Ready ready_;
    int epoll_fd_ = -1;
    int wake_fd_ = -1;
    bool ok_ = false;

    std::mutex mutex_;  // guards what follows
    std::vector<std::unique_ptr<TlsConnection>> arriving_;
    bool stopping_ = false;

    // The lobby's thread only.
    std::unordered_map<TlsConnection*, std::unique_ptr<TlsConnection>> waiting_;
    std::unordered_map<TlsConnection*, unsigned> watched_;  // epoll events asked for
    Clock::time_point next_deadline_ = Clock::time_point::max();
    std::thread thread_;
};

}  // namespace sandbox
