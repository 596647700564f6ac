#include "sandbox/connection_guard.h"

#include <sys/socket.h>

namespace sandbox {
namespace {

constexpr auto kNever = std::chrono::steady_clock::time_point::max();

// The slot of an SSL object that names its guard; its free callback tells the guard that the
// connection is gone. One slot for the process, made on first use.
int GuardSlot(CRYPTO_EX_free* on_free) {
    static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, on_free);
    return slot;
}

}  // namespace

ConnectionGuard::ConnectionGuard(std::chrono::milliseconds head_limit,
                                 std::chrono::milliseconds idle_limit)
    : head_limit_(head_limit), idle_limit_(idle_limit), watcher_([this] { Run(); }) {}

ConnectionGuard::~ConnectionGuard() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    watcher_.join();
}

bool ConnectionGuard::Attach(SSL_CTX* ctx) {
    if (GuardSlot(&ConnectionGuard::OnFree) < 0) return false;
    if (SSL_CTX_set_app_data(ctx, this) != 1) return false;
    SSL_CTX_set_info_callback(ctx, &ConnectionGuard::OnInfo);
    return true;
}

void ConnectionGuard::OnInfo(const SSL* ssl, int where, int /*ret*/) {
    // A TLS 1.3 server starts "handshakes" again after the first one (session tickets); Watch
    // only arms a connection it does not know yet.
    if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
    auto* guard = static_cast<ConnectionGuard*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (guard != nullptr) guard->Watch(const_cast<SSL*>(ssl));
}

void ConnectionGuard::OnFree(void* parent, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    // Called for every SSL object of the process, most of them not ours (ptr null).
    if (ptr != nullptr) static_cast<ConnectionGuard*>(ptr)->Forget(static_cast<SSL*>(parent));
}

void ConnectionGuard::Watch(SSL* ssl) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (deadlines_.count(ssl) != 0) return;
    // Without the slot set, the guard would never hear that the connection is gone.
    if (SSL_set_ex_data(ssl, GuardSlot(&ConnectionGuard::OnFree), this) != 1) return;
    deadlines_.emplace(ssl, Clock::now() + head_limit_);
    wake_.notify_all();
}

void ConnectionGuard::Forget(const SSL* ssl) {
    std::lock_guard<std::mutex> lock(mutex_);
    deadlines_.erase(ssl);
}

void ConnectionGuard::HeadRead(const SSL* ssl) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = deadlines_.find(ssl);
    if (it != deadlines_.end()) it->second = kNever;
}

void ConnectionGuard::Answered(const SSL* ssl) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = deadlines_.find(ssl);
    if (it == deadlines_.end()) return;
    it->second = Clock::now() + idle_limit_ + head_limit_;
    wake_.notify_all();
}

void ConnectionGuard::CloseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [ssl, deadline] : deadlines_) {
        int fd = SSL_get_fd(ssl);
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
}

int ConnectionGuard::cut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cut_;
}

void ConnectionGuard::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        auto next = kNever;
        const auto now = Clock::now();
        for (auto& [ssl, deadline] : deadlines_) {
            if (deadline <= now) {
                int fd = SSL_get_fd(ssl);
                if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
                ++cut_;
                deadline = kNever;  // once is enough; the library ends the connection
            } else if (deadline < next) {
                next = deadline;
            }
        }
        if (next == kNever) {
            wake_.wait(lock);
        } else {
            wake_.wait_until(lock, next);
        }
    }
}

}  // namespace sandbox
