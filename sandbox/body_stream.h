// A request's body read straight from its TLS connection, in large pieces. The HTTP library reads
// bodies 4 KiB at a time (and forms through a parser of its own that looks at every byte), which
// held the form upload near 150 MiB/s; reading here leaves the library nothing to do but the head.
// The library reads the head byte by byte and keeps no bytes of its own beyond it, so the
// connection is in step with it again once exactly Content-Length bytes are read.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "sandbox/throttle.h"
#include "sandbox/tls_server.h"

namespace sandbox {

class BodyStream {
public:
    // The body's length when it can be read this way (a TLS connection and a Content-Length that
    // is a plain number, no other transfer coding); nullopt otherwise.
    static std::optional<std::uint64_t> DirectLength(const httplib::Request& req);

    // Reads ahead (many TLS records per system call) while the body is read; the lobby and the
    // library, which read the next head, must not find bytes held back in OpenSSL.
    BodyStream(const httplib::Request& req, std::uint64_t length, Throttle* throttle,
               std::function<bool()> stopping);
    ~BodyStream();
    BodyStream(const BodyStream&) = delete;
    BodyStream& operator=(const BodyStream&) = delete;

    // Up to size bytes into buf: the count, 0 at the end of the body, -1 when the peer hung up,
    // fell below the body's pace (body_pace.h) or the sandbox stops.
    long Read(char* buf, std::size_t size);

    std::uint64_t left() const { return left_; }
    // Bytes beyond the body were read ahead (a client that sends its next request before the
    // answer): the connection must close after the answer, since the next head would miss them.
    bool read_past_end() const;

private:
    SSL* ssl_;
    TlsConnection* conn_;
    std::uint64_t left_;
    Throttle* throttle_;
    std::function<bool()> stopping_;
};

}  // namespace sandbox
