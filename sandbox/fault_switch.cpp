#include "sandbox/fault_switch.h"

#include <charconv>
#include <functional>

namespace sandbox {
namespace {

constexpr auto kStall = std::chrono::hours(1);

bool ParseNumber(const std::string& text, long long min, long long max, long long* out) {
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

// Calls word(name, value) for each item; an item named `rest` takes the remainder of the words.
bool ForEachItem(const std::string& words, const char* rest,
                 const std::function<bool(const std::string&, const std::string&)>& word,
                 std::string* err) {
    if (words.empty()) {
        *err = "empty fault";
        return false;
    }
    std::size_t at = 0;
    while (at <= words.size()) {
        std::size_t eq = words.find('=', at);
        std::size_t comma = words.find(',', at);
        std::string name, value;
        if (eq != std::string::npos && eq < comma && words.compare(at, eq - at, rest) == 0) {
            name = rest;
            value = words.substr(eq + 1);
            comma = std::string::npos;
        } else {
            std::string item = words.substr(at, comma == std::string::npos ? comma : comma - at);
            std::size_t item_eq = item.find('=');
            name = item.substr(0, item_eq);
            if (item_eq != std::string::npos) value = item.substr(item_eq + 1);
        }
        if (!word(name, value)) {
            *err = "fault word not understood: " + name + (value.empty() ? "" : "=" + value);
            return false;
        }
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return true;
}

}  // namespace

bool ParseRecordFault(const std::string& words, RecordFault* fault, std::string* err) {
    RecordFault f;
    f.enabled = true;
    bool ok = ForEachItem(
        words, "body",
        [&f](const std::string& name, const std::string& value) {
            long long n = 0;
            if (name == "status" && ParseNumber(value, 100, 999, &n)) {
                f.status = static_cast<int>(n);
            } else if (name == "type" && !value.empty()) {
                f.content_type = value;
            } else if (name == "header" && value.find(':') != std::string::npos &&
                       value.find(':') > 0) {
                std::size_t colon = value.find(':');
                std::size_t start = value.find_first_not_of(' ', colon + 1);
                f.extra_headers.emplace_back(value.substr(0, colon),
                                             start == std::string::npos ? "" : value.substr(start));
            } else if (name == "delay" && ParseNumber(value, 0, 86400000, &n)) {
                f.delay = std::chrono::milliseconds(n);
            } else if (name == "stall" && value.empty()) {
                f.delay = kStall;
            } else if (name == "drop" && value.empty()) {
                f.drop = true;
            } else if (name == "empty" && value.empty()) {
                f.status = 200;
                f.body.clear();
                f.content_type.clear();
            } else if (name == "redirect" && !value.empty()) {
                f.redirect_to = value;
            } else if (name == "times" && ParseNumber(value, 1, 1000000000, &n)) {
                f.times = static_cast<int>(n);
            } else if (name == "body") {
                f.body = value;
            } else {
                return false;
            }
            return true;
        },
        err);
    if (ok) *fault = std::move(f);
    return ok;
}

bool ParseStorageFault(const std::string& words, StorageFault* fault, std::string* err) {
    StorageFault f;
    f.enabled = true;
    bool ok = ForEachItem(
        words, "error",
        [&f](const std::string& name, const std::string& value) {
            long long n = 0;
            if (name == "status" && ParseNumber(value, 100, 999, &n)) {
                f.status = static_cast<int>(n);
            } else if (name == "delay" && ParseNumber(value, 0, 86400000, &n)) {
                f.delay = std::chrono::milliseconds(n);
            } else if (name == "stall" && value.empty()) {
                f.delay = kStall;
            } else if (name == "drop" && value.empty()) {
                f.drop = true;
            } else if (name == "wrong-hash" && value.empty()) {
                f.wrong_hash = true;
            } else if (name == "part" && ParseNumber(value, 1, 10000, &n)) {
                f.part = static_cast<int>(n);
            } else if (name == "after-part" && ParseNumber(value, 0, 10000, &n)) {
                f.after_part = static_cast<int>(n);
            } else if (name == "rate" && ParseNumber(value, 1, 1ll << 40, &n)) {
                f.rate = static_cast<std::uint64_t>(n);
            } else if (name == "latency" && ParseNumber(value, 1, 600000, &n)) {
                f.latency = std::chrono::milliseconds(n);
            } else if (name == "times" && ParseNumber(value, 1, 1000000000, &n)) {
                f.times = static_cast<int>(n);
            } else if (name == "error") {
                f.error = value;
            } else {
                return false;
            }
            return true;
        },
        err);
    if (ok && f.status != 0 && f.error.empty())
        f.error = "sandbox fault " + std::to_string(f.status);
    if (ok && !f.error.empty() && f.status == 0) {
        *err = "error= needs status=";
        return false;
    }
    if (ok) *fault = std::move(f);
    return ok;
}

}  // namespace sandbox
