#include "sandbox/chunked_body.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace sandbox {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void ChunkedBody::Fail() { state_ = State::kMalformed; }

std::size_t ChunkedBody::Decode(const char* in, std::size_t in_size, char* out,
                                std::size_t out_size, std::size_t* used) {
    std::size_t i = 0;
    std::size_t given = 0;
    while (i < in_size && state_ != State::kDone && state_ != State::kMalformed) {
        if (state_ == State::kData) {
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(size_, std::min(in_size - i, out_size - given)));
            if (n == 0) break;  // out is full
            std::memcpy(out + given, in + i, n);
            i += n;
            given += n;
            size_ -= n;
            if (size_ == 0) state_ = State::kDataCr;
            continue;
        }
        const char c = in[i++];
        switch (state_) {
            case State::kSize: {
                const int value = HexValue(c);
                if (++line_ > kMaxLine) {
                    Fail();
                } else if (value >= 0) {
                    if (size_ > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
                        Fail();
                        break;
                    }
                    size_ = size_ * 16 + static_cast<unsigned>(value);
                    ++digits_;
                } else if (digits_ > 0 && (c == ';' || c == ' ' || c == '\t')) {
                    state_ = State::kExtension;
                } else if (digits_ > 0 && c == '\r') {
                    state_ = State::kSizeEnd;
                } else {
                    Fail();
                }
                break;
            }
            case State::kExtension:
                if (++line_ > kMaxLine || c == '\n') {
                    Fail();
                } else if (c == '\r') {
                    state_ = State::kSizeEnd;
                }
                break;
            case State::kSizeEnd:
                if (c != '\n') {
                    Fail();
                    break;
                }
                line_ = 0;
                digits_ = 0;
                state_ = size_ == 0 ? State::kTrailerStart : State::kData;
                break;
            case State::kDataCr:
                if (c == '\r') {
                    state_ = State::kDataLf;
                } else {
                    Fail();
                }
                break;
            case State::kDataLf:
                if (c == '\n') {
                    state_ = State::kSize;
                } else {
                    Fail();
                }
                break;
            case State::kTrailerStart:
                if (c == '\r') {
                    state_ = State::kLastLf;
                    break;
                }
                state_ = State::kTrailerLine;
                [[fallthrough]];
            case State::kTrailerLine:
                if (++trailer_ > kMaxTrailer || c == '\n') {
                    Fail();
                } else if (c == '\r') {
                    state_ = State::kTrailerLf;
                }
                break;
            case State::kTrailerLf:
                if (c == '\n') {
                    state_ = State::kTrailerStart;
                } else {
                    Fail();
                }
                break;
            case State::kLastLf:
                if (c == '\n') {
                    state_ = State::kDone;
                } else {
                    Fail();
                }
                break;
            case State::kData:
            case State::kDone:
            case State::kMalformed:
                break;
        }
    }
    *used = i;
    return given;
}

}  // namespace sandbox
