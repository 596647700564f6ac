#include "sandbox/form_parser.h"

#include <strings.h>

#include <cstring>
#include <string_view>

namespace sandbox {
namespace {

constexpr std::size_t kMaxHeaders = 16 * 1024;  // one part's header block

bool IEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The parameters of a header value such as `form-data; name="key"; filename="a b.jpg"`. Quoted
// values may escape a character with a backslash.
bool ReadParams(std::string_view value, std::string* name, std::string* filename, bool* has_name) {
    std::size_t at = value.find(';');
    if (!IEquals(Trim(value.substr(0, at)), "form-data")) return false;
    while (at != std::string_view::npos) {
        value.remove_prefix(at + 1);
        std::size_t eq = value.find('=');
        if (eq == std::string_view::npos) return Trim(value).empty();
        std::string_view param = Trim(value.substr(0, eq));
        value.remove_prefix(eq + 1);
        value = Trim(value);
        std::string text;
        if (!value.empty() && value.front() == '"') {
            std::size_t i = 1;
            for (; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                text.push_back(value[i]);
            }
            if (i >= value.size()) return false;  // no closing quote
            value.remove_prefix(i + 1);
        } else {
            std::size_t end = value.find(';');
            text = std::string(Trim(value.substr(0, end)));
            value.remove_prefix(end == std::string_view::npos ? value.size() : end);
        }
        if (IEquals(param, "name")) {
            *name = std::move(text);
            *has_name = true;
        } else if (IEquals(param, "filename")) {
            *filename = std::move(text);
        }
        at = value.find(';');
        if (at == std::string_view::npos && !Trim(value).empty()) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> FormParser::Boundary(const std::string& content_type) {
    std::string_view v = content_type;
    std::size_t semi = v.find(';');
    if (!IEquals(Trim(v.substr(0, semi)), "multipart/form-data")) return std::nullopt;
    while (semi != std::string_view::npos) {
        v.remove_prefix(semi + 1);
        semi = v.find(';');
        std::string_view param = Trim(v.substr(0, semi));
        std::size_t eq = param.find('=');
        if (eq == std::string_view::npos || !IEquals(Trim(param.substr(0, eq)), "boundary")) {
            continue;
        }
        std::string_view b = Trim(param.substr(eq + 1));
        if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
        if (b.empty() || b.size() > 70) return std::nullopt;
        return std::string(b);
    }
    return std::nullopt;
}

FormParser::FormParser(const std::string& boundary, OnPart on_part, OnData on_data)
    : delimiter_("\r\n--" + boundary),
      on_part_(std::move(on_part)),
      on_data_(std::move(on_data)),
      // The first boundary has no line break before it; one is supplied so that every
      // boundary looks alike.
      carry_("\r\n") {}

bool FormParser::Fail() {
    malformed_ = true;
    return false;
}

bool FormParser::Feed(const char* data, std::size_t size) {
    if (malformed_) return false;
    const char* p = data;
    std::size_t n = size;
    if (!carry_.empty()) {
        carry_.append(data, size);
        p = carry_.data();
        n = carry_.size();
    }
    std::size_t used = 0;
    while (used < n) {
        std::optional<std::size_t> step = Step(p + used, n - used);
        if (!step) return false;
        if (*step == 0) break;  // needs more bytes
        used += *step;
    }
    if (p == carry_.data()) {
        carry_.erase(0, used);
    } else {
        carry_.assign(p + used, n - used);
    }
    return true;
}

std::optional<std::size_t> FormParser::Step(const char* data, std::size_t size) {
    switch (state_) {
        case State::kEnd:
            return size;  // the epilogue is ignored
        case State::kPreamble:
        case State::kData: {
            const void* hit = ::memmem(data, size, delimiter_.data(), delimiter_.size());
            std::size_t keep_from = size;
            if (hit != nullptr) {
                keep_from = static_cast<const char*>(hit) - data;
            } else {
                // Bytes at the end that may begin a boundary wait for the next piece.
                std::size_t from = size > delimiter_.size() ? size - delimiter_.size() + 1 : 0;
                for (std::size_t i = from; i < size; ++i) {
                    if (data[i] == '\r' &&
                        std::memcmp(data + i, delimiter_.data(), size - i) == 0) {
                        keep_from = i;
                        break;
                    }
                }
            }
            if (state_ == State::kData && keep_from > 0 && !on_data_(data, keep_from)) {
                return std::nullopt;
            }
            if (hit == nullptr) return keep_from;
            state_ = State::kAfterDelimiter;
            return keep_from + delimiter_.size();
        }
        case State::kAfterDelimiter: {
            if (size < 2) return 0;
            if (data[0] == '-' && data[1] == '-') {
                state_ = State::kEnd;
            } else if (data[0] == '\r' && data[1] == '\n') {
                state_ = State::kHeaders;
            } else {
                Fail();
                return std::nullopt;
            }
            return 2;
        }
        case State::kHeaders: {
            if (size < 2) return 0;
            // A part without headers has no name, which every form part needs.
            if (data[0] == '\r' && data[1] == '\n') {
                Fail();
                return std::nullopt;
            }
            const void* end = ::memmem(data, size, "\r\n\r\n", 4);
            if (end == nullptr) {
                if (size > kMaxHeaders) {
                    Fail();
                    return std::nullopt;
                }
                return 0;
            }
            const std::size_t length = static_cast<const char*>(end) - data;
            if (!ParseHeaders(data, length)) return std::nullopt;
            state_ = State::kData;
            return length + 4;
        }
    }
    return std::nullopt;
}

bool FormParser::ParseHeaders(const char* data, std::size_t size) {
    Part part;
    bool has_name = false;
    std::string_view block(data, size);
    while (!block.empty()) {
        std::size_t eol = block.find("\r\n");
        std::string_view line = block.substr(0, eol);
        block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 2);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return Fail();
        if (IEquals(Trim(line.substr(0, colon)), "Content-Disposition") &&
            !ReadParams(Trim(line.substr(colon + 1)), &part.name, &part.filename, &has_name)) {
            return Fail();
        }
    }
    if (!has_name) return Fail();
    return on_part_(part);
}

}  // namespace sandbox
