#include "sandbox/lobby.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "sandbox/tls_server.h"

namespace sandbox {
namespace {

constexpr int kEvents = 256;

}  // namespace

Lobby::Lobby(Ready ready) : ready_(std::move(ready)) {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_fd_ < 0 || wake_fd_ < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;  // the wake-up; connections carry their own pointer
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev) != 0) return;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return;
    }
    ok_ = true;
}

Lobby::~Lobby() {
    Stop();
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

void Lobby::Wake() {
    const std::uint64_t one = 1;
    // Fails only when the counter is full, and then the thread is woken already.
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void Lobby::Admit(std::unique_ptr<TlsConnection> conn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ok_ && !stopping_) arriving_.push_back(std::move(conn));
    }
    if (conn) return;  // not taken: closed as it goes out of scope
    Wake();
}

void Lobby::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    if (wake_fd_ >= 0) Wake();
    if (thread_.joinable()) thread_.join();
    std::vector<std::unique_ptr<TlsConnection>> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        left.swap(arriving_);
    }
}

void Lobby::Run() {
    epoll_event events[kEvents];
    while (true) {
        int timeout = -1;
        if (next_deadline_ != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_deadline_ -
                                                                           Clock::now());
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
        }
        const int n = ::epoll_wait(epoll_fd_, events, kEvents, timeout);
        const bool failed = n < 0 && errno != EINTR;
        std::vector<std::unique_ptr<TlsConnection>> arrived;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // When nothing can be waited for any longer, connections are closed as they come.
            if (failed) stopping_ = true;
            if (stopping_) break;
            arrived.swap(arriving_);
        }
        for (int i = 0; i < n; ++i) {
            if (events[i].data.ptr == nullptr) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof count);
                continue;
            }
            // Each connection has one event at most in a batch, and leaves only in its own step
            // or after the batch, so the pointer is still one of ours.
            Step(static_cast<TlsConnection*>(events[i].data.ptr));
        }
        for (std::unique_ptr<TlsConnection>& conn : arrived) Enter(std::move(conn));
        CloseLate(Clock::now());
    }
    // Closing a socket takes it out of the epoll set.
    watched_.clear();
    waiting_.clear();
}

void Lobby::Enter(std::unique_ptr<TlsConnection> conn) {
    TlsConnection* raw = conn.get();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = raw;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, raw->fd(), &ev) != 0) return;  // closed
    watched_[raw] = EPOLLIN;
    next_deadline_ = std::min(next_deadline_, raw->deadline());
    waiting_.emplace(raw, std::move(conn));
    // A returning connection may hold its next head already, or OpenSSL bytes of it that epoll
    // cannot see.
    Step(raw);
}

void Lobby::Step(TlsConnection* conn) {
    unsigned wanted = 0;
    switch (conn->Advance()) {
        case TlsConnection::Next::kRead:
            wanted = EPOLLIN;
            break;
        case TlsConnection::Next::kWrite:
            wanted = EPOLLOUT;
            break;
        case TlsConnection::Next::kWorker:
            return Leave(conn, true);
        case TlsConnection::Next::kGone:
            return Leave(conn, false);
    }
    unsigned& watched = watched_[conn];
    if (watched == wanted) return;
    epoll_event ev{};
    ev.events = wanted;
    ev.data.ptr = conn;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, conn->fd(), &ev) != 0) return Leave(conn, false);
    watched = wanted;
}

void Lobby::Leave(TlsConnection* conn, bool to_worker) {
    auto it = waiting_.find(conn);
    std::unique_ptr<TlsConnection> owned = std::move(it->second);
    waiting_.erase(it);
    watched_.erase(conn);
    // Left in the set, the socket would wake the lobby while a worker reads it; one that is
    // closed leaves the set by itself.
    if (to_worker && ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, owned->fd(), nullptr) == 0) {
        ready_(std::move(owned));
    }
}

void Lobby::CloseLate(Clock::time_point now) {
    if (now < next_deadline_) return;
    auto next = Clock::time_point::max();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        const auto deadline = it->first->deadline();
        if (deadline <= now) {
            watched_.erase(it->first);
            it = waiting_.erase(it);  // closed unanswered
        } else {
            next = std::min(next, deadline);
            ++it;
        }
    }
    next_deadline_ = next;
}

}  // namespace sandbox
