#include "upload/ledger.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/os.h"
#include "platform/qiniu/digest.h"
#include "platform/qiniu/url_safe_base64.h"

namespace {

constexpr const char kFileName[] = "ledger";

// A line is under 300 bytes for the hosts and keys people use: this is millions of files, far
// past what compaction leaves of any ledger a machine of ours grows.
constexpr std::size_t kLargestLedger = 512u << 20;

// What a host and key come to in memory: the first 16 bytes of the SHA-256 of both, each after
// its length, so that "ab"+"c" and "a"+"bc" differ.
using Id = std::array<unsigned char, 16>;

struct Slot {
    Id id;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
};

bool IdLess(const Slot& a, const Slot& b) { return a.id < b.id; }

// The live entries, sorted by id for a binary search, with those added since the last merge in a
// short sorted list of their own: inserting into one long list would move half of it each time.
class Index {
public:
    void Assign(std::vector<Slot> sorted) {
        sorted_ = std::move(sorted);
        recent_.clear();
    }

    const Slot* Find(const Id& id) const {
        if (const Slot* slot = In(sorted_, id)) return slot;
        return In(recent_, id);
    }

    void Put(const Slot& slot) {
        if (Slot* known = const_cast<Slot*>(Find(slot.id))) {
            *known = slot;
            return;
        }
        recent_.insert(std::lower_bound(recent_.begin(), recent_.end(), slot, IdLess), slot);
        if (recent_.size() < kRecentLimit) return;
        const std::size_t before = sorted_.size();
        sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
        std::inplace_merge(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(before),
                           sorted_.end(), IdLess);
        recent_.clear();
    }

    std::size_t size() const { return sorted_.size() + recent_.size(); }

private:
    // Small enough that an insertion moves a few KB, large enough that merges are rare.
    static constexpr std::size_t kRecentLimit = 1024;

    static const Slot* In(const std::vector<Slot>& slots, const Id& id) {
        auto it = std::lower_bound(slots.begin(), slots.end(), Slot{id}, IdLess);
        return it != slots.end() && it->id == id ? &*it : nullptr;
    }

    std::vector<Slot> sorted_;
    std::vector<Slot> recent_;
};

void AddLength(qiniu::Digest* digest, std::size_t length) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(length >> (8 * i));
    digest->Update(bytes, sizeof bytes);
}

bool IdOf(qiniu::Digest* digest, std::string_view host, std::string_view key, Id* id) {
    AddLength(digest, host.size());
    digest->Update(host.data(), host.size());
    AddLength(digest, key.size());
    digest->Update(key.data(), key.size());
    std::string bytes;
    if (!digest->Finish(&bytes) || bytes.size() < id->size()) return false;
    std::memcpy(id->data(), bytes.data(), id->size());
    return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. Only such text goes
// into the JSON as a string; anything else would not come back as the same bytes.
bool IsUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int follow = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (end - p <= follow) return false;
        if (p[1] < low || p[1] > high) return false;
        for (int i = 2; i <= follow; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += follow + 1;
    }
    return true;
}

// Text as itself when it is UTF-8, else as Base64 under the name with "64" after it, so that any
// bytes (a key in code page 936, a host typed in Latin-1) come back as they were.
void PutText(nlohmann::ordered_json* line, const char* name, const std::string& bytes) {
    if (IsUtf8(bytes)) {
        (*line)[name] = bytes;
    } else {
        (*line)[std::string(name) + "64"] = qiniu::UrlSafeBase64Encode(bytes);
    }
}

bool GetText(const nlohmann::json& line, const char* name, std::string* bytes) {
    const auto plain = line.find(name);
    const auto encoded = line.find(std::string(name) + "64");
    if ((plain == line.end()) == (encoded == line.end())) return false;
    if (plain != line.end()) {
        if (!plain->is_string()) return false;
        *bytes = plain->get<std::string>();
        return true;
    }
    return encoded->is_string() &&
           qiniu::UrlSafeBase64Decode(encoded->get_ref<const std::string&>(), bytes);
}

bool GetInteger(const nlohmann::json& line, const char* name, std::int64_t* value) {
    const auto it = line.find(name);
    if (it == line.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return false;
    }
    *value = it->get<std::int64_t>();
    return true;
}

// {"host":..,"key":..,"size":..,"mtime_ns":..,"etag":..} and its newline.
std::string LineOf(const LedgerEntry& entry) {
    nlohmann::ordered_json line;
    PutText(&line, "host", entry.host);
    PutText(&line, "key", entry.key);
    line["size"] = entry.size;
    line["mtime_ns"] = entry.mtime_ns;
    line["etag"] = entry.etag;
    // The etag is the storage client's checked Base64; should it ever not be text, a replaced
    // character in a field no lookup reads is better than an exception.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// A line as written, its host and key made an id. False for anything else: a line a crash cut
// short, one edited by hand, a blank one.
bool ReadLine(std::string_view text, qiniu::Digest* digest, Slot* slot) {
    const nlohmann::json line = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    std::string host;
    std::string key;
    const auto etag = line.is_object() ? line.find("etag") : line.end();
    return line.is_object() && GetText(line, "host", &host) && GetText(line, "key", &key) &&
           GetInteger(line, "size", &slot->size) && slot->size >= 0 &&
           GetInteger(line, "mtime_ns", &slot->mtime_ns) && etag != line.end() &&
           etag->is_string() && IdOf(digest, host, key, &slot->id);
}

std::string Refusal(const std::string& what, const std::string& path, const std::string& why,
                    bool folder) {
    return what + " " + path + " is not used: " + why +
           "; to use it, make it the user's own and private: " +
           os::MakePrivateCommand(path, folder);
}

}  // namespace

struct Ledger::State {
    // Has and the index's updates; the digest keeps its state between calls, so it is the
    // index's too.
    mutable std::mutex index_mutex;
    mutable qiniu::Digest digest{qiniu::DigestKind::kSha256};
    Index index;

    // Set while the file may end in part of a line (a torn last line found on opening, or an
    // append that failed half-way): the next line then starts with a newline of its own, since
    // joined to that part it would make one line no one can read. Where no part was left, that
    // newline only makes a blank line, which opening passes over.
    std::mutex write_mutex;
    bool fresh_line = false;
};

Ledger::Ledger() : state_(std::make_unique<State>()) {}

Ledger::~Ledger() = default;

std::string Ledger::DefaultDir(std::string* err) {
    std::string why;
    std::string dir = os::UserStateDir(&why);
    if (dir.empty()) *err = "no folder for the ledger of stored files: " + why;
    return dir;
}

bool Ledger::Open(const std::string& dir, std::string* err) {
    State& st = *state_;
    path_.clear();
    st.index.Assign({});
    st.fresh_line = false;
    std::string why;
    if (dir.empty() || !os::MakePrivateDirs(dir, &why)) {
        *err = "no folder for the ledger of stored files" + (why.empty() ? "" : ": " + why);
        return false;
    }
    // Whoever else can change the folder or the file can make a run skip what it never stored.
    if (!os::OnlyUserCanChange(dir, &why)) {
        *err = Refusal("the folder of the ledger of stored files", dir, why, true);
        return false;
    }
    const std::string path = os::JoinPath(dir, kFileName);
    std::string text;
    const os::ReadResult read = os::ReadSmallFile(path, kLargestLedger, &text, &why);
    if (read != os::ReadResult::kMissing && !os::OnlyUserCanChange(path, &why)) {
        *err = Refusal("the ledger of stored files", path, why, false);
        return false;
    }
    if (read == os::ReadResult::kFailed) {
        *err = "cannot read the ledger of stored files " + path + ": " + why;
        return false;
    }

    // Every line that reads, with where it lies, so that the newest line of an id wins and a
    // compaction can copy the lines it keeps as they were written.
    struct Loaded {
        Slot slot;
        std::size_t offset;
        std::size_t length;
    };
    std::vector<Loaded> loaded;
    std::size_t lines = 0;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        if (end == at) continue;  // the newline put before a line after a torn one
        ++lines;
        Loaded line{{}, at, end - at};
        if (ReadLine(std::string_view(text).substr(at, end - at), &st.digest, &line.slot)) {
            loaded.push_back(line);
        }
    }
    if (at < text.size()) {
        // A last line without its newline was cut short by a crash or a full disk, or is still
        // being written by another process: not taken either way.
        ++lines;
        st.fresh_line = true;
    }
    std::sort(loaded.begin(), loaded.end(), [](const Loaded& a, const Loaded& b) {
        return a.slot.id != b.slot.id ? a.slot.id < b.slot.id : a.offset < b.offset;
    });
    std::vector<Slot> live;
    std::vector<std::pair<std::size_t, std::size_t>> kept;  // offset and length of each
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        if (i + 1 < loaded.size() && loaded[i + 1].slot.id == loaded[i].slot.id) continue;
        live.push_back(loaded[i].slot);
        kept.emplace_back(loaded[i].offset, loaded[i].length);
    }
    loaded = {};

    if (lines > 2 * live.size() + 1000) {
        // One line per host and key, in the order they were written. A process appending while
        // this one rewrites may lose the lines it adds between the read above and the rename:
        // the files they name are only sent again. A ledger that cannot be rewritten serves as
        // it is, and the next opening tries again.
        std::sort(kept.begin(), kept.end());
        std::string compacted;
        std::size_t bytes = 0;
        for (const auto& [offset, length] : kept) bytes += length + 1;
        compacted.reserve(bytes);
        for (const auto& [offset, length] : kept) {
            compacted.append(text, offset, length);
            compacted.push_back('\n');
        }
        text = {};
        if (os::WriteFileAtomically(path, compacted, &why)) st.fresh_line = false;
    }
    st.index.Assign(std::move(live));
    path_ = path;
    return true;
}

bool Ledger::Has(const std::string& host, const std::string& key, std::int64_t size,
                 std::int64_t mtime_ns) const {
    const State& st = *state_;
    std::lock_guard<std::mutex> lock(st.index_mutex);
    Id id;
    if (!IdOf(&st.digest, host, key, &id)) return false;
    const Slot* slot = st.index.Find(id);
    return slot != nullptr && slot->size == size && slot->mtime_ns == mtime_ns;
}

bool Ledger::Append(const LedgerEntry& entry, std::string* err) {
    State& st = *state_;
    if (path_.empty()) {
        *err = "the ledger of stored files is not open";
        return false;
    }
    const std::string line = LineOf(entry);
    std::string why;
    bool written = false;
    {
        // One append at a time from this process: on Windows appenders take turns on the file
        // anyway (os::AppendToFile), and waiting here is without its polling.
        std::lock_guard<std::mutex> write(st.write_mutex);
        written = os::AppendToFile(path_, st.fresh_line ? "\n" + line : line, &why);
        st.fresh_line = !written;
    }
    if (!written) {
        *err = "cannot add to the ledger of stored files " + path_ + ": " + why;
        return false;
    }
    std::lock_guard<std::mutex> lock(st.index_mutex);
    Slot slot;
    slot.size = entry.size;
    slot.mtime_ns = entry.mtime_ns;
    if (!IdOf(&st.digest, entry.host, entry.key, &slot.id)) {
        *err = "cannot take the digest of a ledger line";
        return false;
    }
    st.index.Put(slot);
    return true;
}

std::size_t Ledger::size() const {
    std::lock_guard<std::mutex> lock(state_->index_mutex);
    return state_->index.size();
}

const std::string& Ledger::path() const { return path_; }
