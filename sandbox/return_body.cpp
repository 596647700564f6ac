#include "sandbox/return_body.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace sandbox {
namespace {

// The variable's JSON value, or nullopt for one the sandbox does not know.
std::optional<nlohmann::json> Value(const std::string& name, const StoredObject& object) {
    if (name == "key") return object.key;
    if (name == "etag" || name == "hash") return object.etag;
    if (name == "fname") return object.fname;
    if (name == "fsize") return object.fsize;
    if (name == "bucket") return object.bucket;
    return std::nullopt;
}

std::string Dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string RenderReturnBody(const std::string& format, const StoredObject& object) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '$' && i + 1 < format.size() && format[i + 1] == '(') {
            std::size_t close = format.find(')', i + 2);
            if (close != std::string::npos) {
                std::optional<nlohmann::json> value =
                    Value(format.substr(i + 2, close - i - 2), object);
                if (!in_string) {
                    out += value ? Dump(*value) : "null";
                } else if (value) {
                    std::string text = Dump(*value);
                    // A string's JSON text without its quotes is its escaped content.
                    out += value->is_string() ? text.substr(1, text.size() - 2) : text;
                }
                i = close;
                continue;
            }
        }
        if (in_string && c == '\\' && i + 1 < format.size()) {
            out += c;
            out += format[++i];
            continue;
        }
        if (c == '"') in_string = !in_string;
        out += c;
    }
    return out;
}

}  // namespace sandbox
