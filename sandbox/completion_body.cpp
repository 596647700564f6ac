#include "sandbox/completion_body.h"

#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>

namespace sandbox {
namespace {

// Tracks where in the document a value lies: the top object (depth 1), its "parts" array (2),
// a part object (3); deeper values, and values of other members, are only counted. A member the
// sandbox reads may come once: a reader of the whole document keeps the later of two, this one
// would keep the first, so the sandbox and the service could each see another upload.
class CompletionReader : public nlohmann::json_sax<nlohmann::json> {
public:
    CompletionBody body;
    std::string error;

    bool null() override { return Scalar(); }
    bool boolean(bool) override { return Scalar(); }
    bool number_integer(number_integer_t v) override { return Integer(true, v); }
    bool number_unsigned(number_unsigned_t v) override {
        return v <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())
                   ? Integer(true, static_cast<std::int64_t>(v))
                   : Integer(false, 0);
    }
    bool number_float(number_float_t, const string_t&) override { return Scalar(); }
    bool binary(binary_t&) override { return Scalar(); }
    bool string(string_t& v) override {
        if (InPart() && key_ == "etag") {
            body.parts.back().etag = v;
        } else if (depth_ == 1 && key_ == "fname") {
            body.fname = v;
        }
        return Scalar();
    }

    bool start_object(std::size_t) override {
        const bool is_part = parts_open_ && depth_ == 2;
        if (!Enter()) return false;
        if (depth_ == 1) body.is_object = true;
        if (is_part) {
            body.parts.back().is_object = true;
            part_members_ = 0;
        }
        return true;
    }
    bool key(string_t& k) override {
        key_ = k;
        if (depth_ == 1) return Once(&top_members_, {"parts", "fname"});
        if (InPart()) return Once(&part_members_, {"partNumber", "etag"});
        return true;
    }
    bool end_object() override { return Leave(); }
    bool start_array(std::size_t) override {
        const bool is_parts = depth_ == 1 && key_ == "parts" && body.is_object;
        if (!Enter()) return false;
        if (is_parts) {
            parts_open_ = true;
            body.has_parts = true;
        }
        return true;
    }
    bool end_array() override {
        if (depth_ == 2) parts_open_ = false;
        return Leave();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        if (error.empty()) error = "the body is not JSON";
        return false;
    }

private:
    // The member named key_, when it is one of `read`, is met the first time in an object whose
    // members so far are marked in *seen.
    bool Once(unsigned* seen, std::initializer_list<const char*> read) {
        unsigned bit = 1;
        for (const char* name : read) {
            if (key_ == name) {
                if ((*seen & bit) != 0) {
                    error = std::string("member \"") + name + "\" given twice";
                    return false;
                }
                *seen |= bit;
            }
            bit <<= 1;
        }
        return true;
    }

    bool InPart() const { return parts_open_ && depth_ == 3 && body.parts.back().is_object; }

    // A value begins inside the parts array (depth 2): it is a listed part.
    bool NewValue() {
        if (parts_open_ && depth_ == 2) {
            if (body.parts.size() == kMaxCompletionParts) {
                error = "more than " + std::to_string(kMaxCompletionParts) + " parts";
                return false;
            }
            body.parts.emplace_back();
        }
        return true;
    }
    bool Scalar() { return NewValue(); }
    bool Integer(bool fits, std::int64_t v) {
        if (!NewValue()) return false;
        if (InPart() && key_ == "partNumber") {
            body.parts.back().number_was_integer = true;
            body.parts.back().number = fits ? std::optional<std::int64_t>(v) : std::nullopt;
        }
        return true;
    }
    bool Enter() {
        if (!NewValue()) return false;
        if (++depth_ > kMaxCompletionDepth) {
            error = "the body nests deeper than " + std::to_string(kMaxCompletionDepth);
            return false;
        }
        key_.clear();
        return true;
    }
    bool Leave() {
        --depth_;
        // The member name that led here no longer applies to what follows.
        key_.clear();
        return true;
    }

    int depth_ = 0;
    bool parts_open_ = false;
    std::string key_;
    unsigned top_members_ = 0;   // of the top object's members read, those met
    unsigned part_members_ = 0;  // the same for the part being read
};

}  // namespace

std::optional<CompletionBody> ParseCompletionBody(const std::string& text, std::string* err) {
    CompletionReader reader;
    const bool ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json,
                                              /*strict=*/true);
    if (!ok || !reader.error.empty()) {
        *err = reader.error.empty() ? "the body is not JSON" : reader.error;
        return std::nullopt;
    }
    return std::move(reader.body);
}

}  // namespace sandbox
