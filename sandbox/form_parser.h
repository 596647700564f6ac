// A streaming reader of multipart/form-data bodies: fed the body in pieces of any size, it reports
// each part's name and filename, then the part's bytes as they pass, without holding them.
// Written for the form upload's speed: the boundary is found with memmem over whole pieces, and
// a piece is copied only when it ends inside what may be the start of a boundary.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace sandbox {

class FormParser {
public:
    struct Part {
        std::string name;
        std::string filename;
    };
    // A callback that returns false stops the parse (Feed then returns false).
    using OnPart = std::function<bool(const Part&)>;
    using OnData = std::function<bool(const char* data, std::size_t size)>;

    // The boundary parameter of a multipart/form-data Content-Type value.
    static std::optional<std::string> Boundary(const std::string& content_type);

    FormParser(const std::string& boundary, OnPart on_part, OnData on_data);

    // False when the body is malformed or a callback stopped the parse.
    bool Feed(const char* data, std::size_t size);
    // The closing boundary was read.
    bool done() const { return state_ == State::kEnd; }
    bool malformed() const { return malformed_; }

private:
    enum class State { kPreamble, kData, kAfterDelimiter, kHeaders, kEnd };

    // Consumes what it can of [data, data + size); returns how much, or nullopt to stop.
    std::optional<std::size_t> Step(const char* data, std::size_t size);
    bool ParseHeaders(const char* data, std::size_t size);
    bool Fail();

    const std::string delimiter_;  // CRLF "--" boundary
    OnPart on_part_;
    OnData on_data_;
    State state_ = State::kPreamble;
    std::string carry_;  // bytes not yet consumed from earlier pieces
    bool malformed_ = false;
};

}  // namespace sandbox
