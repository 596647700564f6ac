// The body of a multipart upload's completion, {"parts":[{"etag","partNumber"}],"fname",...},
// read without building the document: a DOM of 4 MiB of "[" took some 600 MB. Only the members
// the sandbox uses are kept; nesting deeper than kMaxCompletionDepth (the client's own bound on
// the JSON it reads) or more listed parts than an upload can have end the reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sandbox {

constexpr int kMaxCompletionDepth = 64;
constexpr std::size_t kMaxCompletionParts = 10000;

struct ListedPart {
    std::optional<std::int64_t> number;  // none when absent or not an integer in int64
    bool number_was_integer = false;     // an integer, perhaps out of int64
    std::optional<std::string> etag;     // none when absent or not a string
    bool is_object = false;
};

struct CompletionBody {
    bool is_object = false;   // the document is an object
    bool has_parts = false;   // "parts" is an array
    std::vector<ListedPart> parts;
    std::string fname;        // "" when absent or not a string
};

// nullopt with *err when the text is not JSON, nests too deep, lists too many parts or gives a
// member the sandbox reads (parts, fname; a part's partNumber, etag) twice in one object.
std::optional<CompletionBody> ParseCompletionBody(const std::string& text, std::string* err);

}  // namespace sandbox
