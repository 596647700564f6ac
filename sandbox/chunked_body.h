// The chunked transfer coding of a request body, undone as the body passes: fed the bytes as
// they come off the connection, in pieces of any size, it gives the body's bytes and tells where
// the body ends, so that a body read here leaves the connection exactly after it. Chunk
// extensions are skipped and trailer fields dropped; lines end in CR LF. The HTTP library's own
// reader handed its multipart parser each chunk as a piece, and that parser refused valid forms
// sent in chunks of 1 to 8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sandbox {

class ChunkedBody {
public:
    // Undoes the coding of [in, in + in_size) into out, at most out_size bytes: returns how many
    // bytes of the body it gave, *used how many input bytes it took. Takes nothing once done or
    // malformed.
    std::size_t Decode(const char* in, std::size_t in_size, char* out, std::size_t out_size,
                       std::size_t* used);
    // The last chunk and the trailer section are read: what follows is not the body's.
    bool done() const { return state_ == State::kDone; }
    bool malformed() const { return state_ == State::kMalformed; }

    // A chunk's size line (size and extensions) and the trailer section, each at most this.
    static constexpr std::size_t kMaxLine = 4096;
    static constexpr std::size_t kMaxTrailer = 16 << 10;

private:
    enum class State {
        kSize,          // hex digits of a chunk's size
        kExtension,     // after the size, until CR
        kSizeEnd,       // LF after the size line
        kData,          // the chunk's bytes
        kDataCr,        // CR after them
        kDataLf,        // LF after them
        kTrailerStart,  // a trailer line, or the CR of the blank line ending the body
        kTrailerLine,   // the rest of a trailer line
        kTrailerLf,     // LF after a trailer line
        kLastLf,        // LF of the blank line ending the body
        kDone,
        kMalformed,
    };
    void Fail();

    State state_ = State::kSize;
    std::uint64_t size_ = 0;  // the chunk's size, then what is left of it
    std::size_t digits_ = 0;
    std::size_t line_ = 0;     // bytes of the size line so far
    std::size_t trailer_ = 0;  // bytes of the trailer section so far
};

}  // namespace sandbox
