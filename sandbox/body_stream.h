// A request's body read straight from its TLS connection, in large pieces. The HTTP library reads
// bodies 4 KiB at a time (and forms through a parser of its own that looks at every byte), which
// held the form upload near 150 MiB/s; reading here leaves the library nothing to do but the head.
// A body is delimited by its Content-Length or by the chunked coding (chunked_body.h), and read
// to exactly its end, so that the connection is in step with the library again afterwards.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "sandbox/chunked_body.h"
#include "sandbox/throttle.h"
#include "sandbox/tls_server.h"

namespace sandbox {

class BodyStream {
public:
    // The body's length when it can be read this way (a TLS connection and a Content-Length that
    // is a plain number, no other transfer coding); nullopt otherwise.
    static std::optional<std::uint64_t> DirectLength(const httplib::Request& req);
    // The body is chunked, and nothing else (the library's own test: it then ignores any
    // Content-Length), on a TLS connection.
    static bool Chunked(const httplib::Request& req);

    // length: the body's, from DirectLength; nullopt for a chunked body. Reads ahead (many TLS
    // records per system call) while the body is read; the lobby and the library, which read
    // the next head, must not find bytes held back in OpenSSL.
    BodyStream(const httplib::Request& req, std::optional<std::uint64_t> length,
               Throttle* throttle, std::function<bool()> stopping);
    ~BodyStream();
    BodyStream(const BodyStream&) = delete;
    BodyStream& operator=(const BodyStream&) = delete;

    // Up to size bytes into buf: the count, 0 at the end of the body, -1 when the peer hung up,
    // fell below the body's pace (body_pace.h), broke the chunked coding, or the sandbox stops.
    long Read(char* buf, std::size_t size);

    // Bytes of a body with a length not read yet.
    std::uint64_t left() const { return left_; }
    // The body was read to its end.
    bool finished() const { return chunked_ ? chunked_->done() : left_ == 0; }
    // The chunked coding was broken (Read gave -1 for that).
    bool malformed() const { return chunked_ && chunked_->malformed(); }
    // Bytes beyond the body were read ahead (a client that sends its next request before the
    // answer): the connection must close after the answer, since the next head would miss them.
    bool read_past_end() const;

private:
    long ReadChunked(char* buf, std::size_t size);

    SSL* ssl_;
    TlsConnection* conn_;
    std::uint64_t left_ = 0;
    Throttle* throttle_;
    std::function<bool()> stopping_;

    // A chunked body: what came off the connection, and how far it is decoded.
    std::optional<ChunkedBody> chunked_;
    std::unique_ptr<char[]> raw_;
    std::size_t raw_at_ = 0;
    std::size_t raw_size_ = 0;
};

}  // namespace sandbox
