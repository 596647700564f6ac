#include "sandbox/record_check.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "sandbox/param_cipher.h"

namespace sandbox {
namespace {

const std::string* Find(const std::map<std::string, std::string>& query, const char* name) {
    auto it = query.find(name);
    return it == query.end() ? nullptr : &it->second;
}

}  // namespace

RecordVerdict CheckTokenRequest(const std::map<std::string, std::string>& query,
                                const std::string& client_id, const std::string& param_key) {
    const std::string* uuid = Find(query, "uuid");
    if (uuid == nullptr || *uuid != client_id) return {403, "unknown client"};

    const std::string* params = Find(query, "params");
    if (params == nullptr || params->empty()) return {400, "params missing"};
    std::string plain, why;
    if (!DecryptParams(param_key, *params, &plain, &why)) {
        return {400, "params do not decrypt: " + why};
    }
    nlohmann::json doc = nlohmann::json::parse(plain, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return {400, "params are not a JSON object"};
    auto lot = doc.find("parkingLotId");
    if (lot == doc.end() || !lot->is_number_integer()) {
        return {400, "parkingLotId missing or not an integer"};
    }
    bool in_range = lot->is_number_unsigned() ? lot->get<std::uint64_t>() <= INT32_MAX
                                              : lot->get<std::int64_t>() >= INT32_MIN &&
                                                    lot->get<std::int64_t>() <= INT32_MAX;
    if (!in_range) return {400, "parkingLotId out of range"};

    const std::string* random = Find(query, "random");
    if (random == nullptr || random->size() != 6 ||
        !std::all_of(random->begin(), random->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return {400, "random must be six digits"};
    }
    return {200, "ok"};
}

}  // namespace sandbox
