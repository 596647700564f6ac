// When one attempt of an HTTP exchange has gone too long without progress. WinHTTP bounds name
// resolution, connecting, and each send and receive separately; libcurl's own time-outs count
// differently (its connect time-out includes resolution and the TLS handshake, its low-speed
// check has one-second steps), so the client tracks the phases itself and asks this class.
// On top of those, a whole attempt is bounded by the sum of the connect, send and receive limits,
// counted from the end of name resolution: a peer that drips its answer a byte at a time makes
// progress forever, and would otherwise hold the caller as long as it likes.
// The clock is passed in, so the rule is testable without a peer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

class StallWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Zero means no limit.
    struct Limits {
        std::chrono::milliseconds resolve{0};
        std::chrono::milliseconds connect{0};
        std::chrono::milliseconds send{0};
        std::chrono::milliseconds receive{0};
    };

    // Where the transfer stands. Flags once set stay set; counters only grow.
    struct Progress {
        bool resolved = false;        // the host name has an address
        bool connected = false;       // the TCP connection is up
        bool secured = false;         // the TLS handshake is done
        std::uint64_t bytesSent = 0;  // request bytes handed to the connection
        std::uint64_t bytesReceived = 0;
    };

    // Which bound an attempt has run into.
    enum class Exceeded { kNone, kNoProgress, kOverall };

    StallWatch(Limits limits, Clock::time_point start);

    // Records what the transfer has reached by now; any change counts as progress.
    void Observe(const Progress& progress, Clock::time_point now);
    // When the attempt fails unless more progress is observed first (or, for the overall bound,
    // whatever is observed); none when no limit applies.
    std::optional<Clock::time_point> Deadline() const;
    bool Expired(Clock::time_point now) const;
    Exceeded Check(Clock::time_point now) const;
    // The bound of a whole attempt after name resolution; zero when any of its parts has none.
    std::chrono::milliseconds OverallLimit() const;

private:
    Limits limits_;
    Progress seen_;
    Clock::time_point mark_;  // start of the current phase, or the last progress once connected
    std::optional<Clock::time_point> resolvedAt_;
    std::optional<Clock::time_point> ProgressDeadline() const;
    std::optional<Clock::time_point> OverallDeadline() const;
};
