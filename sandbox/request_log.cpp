#include "sandbox/request_log.h"

namespace sandbox {
namespace {

constexpr std::size_t kPerString = 32;  // the string object beside its characters
constexpr std::size_t kPerNode = 48;    // a map node's links

std::size_t Text(const std::string& s) { return kPerString + s.size(); }

template <typename Map>
std::size_t Pairs(const Map& map) {
    std::size_t n = 0;
    for (const auto& [name, value] : map) n += kPerNode + Text(name) + Text(value);
    return n;
}

}  // namespace

std::size_t Footprint(const SeenRequest& seen) {
    return sizeof seen + seen.method.size() + seen.target.size() + seen.path.size() +
           seen.body.size() + Pairs(seen.headers) + Pairs(seen.query);
}

std::size_t Footprint(const SeenUpload& seen) {
    std::size_t n = sizeof seen + seen.path.size() + seen.filename.size() + Pairs(seen.headers);
    for (const std::string& field : seen.fields) n += Text(field);
    if (seen.key) n += seen.key->size();
    return n;
}

std::size_t Footprint(const SeenMultipart& seen) {
    return sizeof seen + seen.method.size() + seen.path.size() + seen.kind.size() +
           seen.upload_id.size();
}

}  // namespace sandbox
