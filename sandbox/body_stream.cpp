#include "sandbox/body_stream.h"

#include <openssl/err.h>
#include <strings.h>

#include <algorithm>
#include <charconv>

namespace sandbox {
namespace {

// What a chunked body's reader takes off the connection at once.
constexpr std::size_t kRawPiece = 64 * 1024;
// What a body's read-ahead takes in at once: several TLS records per system call.
constexpr std::size_t kReadAheadBuffer = 128 * 1024;

// Has OpenSSL's read buffer made at `size` (0: its usual 16 KiB and a bit) at the next read. A
// connection waiting in the lobby keeps the small one: thousands of them would otherwise hold
// 128 KiB each. A buffer that still holds bytes is kept as it is.
void SizeReadBuffer(SSL* ssl, std::size_t size) {
    SSL_set_default_read_buffer_len(ssl, size);
    if (SSL_has_pending(ssl) == 0 && SSL_free_buffers(ssl) != 1) ERR_clear_error();
}

}  // namespace

std::optional<std::uint64_t> BodyStream::DirectLength(const httplib::Request& req) {
    if (req.ssl == nullptr || req.has_header("Transfer-Encoding")) return std::nullopt;
    if (req.get_header_value_count("Content-Length") != 1) return std::nullopt;
    const std::string text = req.get_header_value("Content-Length");
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return length;
}

bool BodyStream::Chunked(const httplib::Request& req) {
    return req.ssl != nullptr && req.get_header_value_count("Transfer-Encoding") == 1 &&
           ::strcasecmp(req.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0;
}

BodyStream::BodyStream(const httplib::Request& req, std::optional<std::uint64_t> length,
                       Throttle* throttle, std::function<bool()> stopping)
    // The library hands handlers a const view of the connection; reading the body is what it
    // would do next itself.
    : ssl_(const_cast<SSL*>(req.ssl)),
      conn_(TlsConnection::Of(req.ssl)),
      throttle_(throttle),
      stopping_(std::move(stopping)) {
    if (length) {
        left_ = *length;
    } else {
        chunked_.emplace();
        raw_.reset(new char[kRawPiece]);
    }
    SizeReadBuffer(ssl_, kReadAheadBuffer);
    SSL_set_read_ahead(ssl_, 1);
}

BodyStream::~BodyStream() {
    SSL_set_read_ahead(ssl_, 0);
    SizeReadBuffer(ssl_, 0);
}

bool BodyStream::read_past_end() const {
    return SSL_has_pending(ssl_) == 1 || (conn_ != nullptr && conn_->holds_bytes()) ||
           raw_at_ < raw_size_;
}

long BodyStream::Read(char* buf, std::size_t size) {
    if (chunked_) return ReadChunked(buf, size);
    if (left_ == 0) return 0;
    if (stopping_() || conn_ == nullptr) return -1;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    // Paced as every body is: a client that is silent or too slow loses its connection.
    const long got = conn_->ReadBody(buf, want);
    if (got <= 0) return -1;
    left_ -= static_cast<std::uint64_t>(got);
    if (throttle_ != nullptr && !throttle_->Take(got)) return -1;
    return static_cast<long>(got);
}

long BodyStream::ReadChunked(char* buf, std::size_t size) {
    while (true) {
        if (raw_at_ < raw_size_) {
            std::size_t used = 0;
            const std::size_t given =
                chunked_->Decode(raw_.get() + raw_at_, raw_size_ - raw_at_, buf, size, &used);
            raw_at_ += used;
            if (chunked_->malformed()) return -1;
            if (given > 0) return static_cast<long>(given);
        }
        if (chunked_->done()) return 0;
        if (stopping_() || conn_ == nullptr) return -1;
        // What the coding adds counts against the pace and the rate cap as the body's bytes do.
        const long got = conn_->ReadBody(raw_.get(), kRawPiece);
        if (got <= 0) return -1;
        if (throttle_ != nullptr && !throttle_->Take(got)) return -1;
        raw_at_ = 0;
        raw_size_ = static_cast<std::size_t>(got);
    }
}

}  // namespace sandbox
