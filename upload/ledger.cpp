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

#include "platform/codepage/utf8.h"
#include "platform/os/os.h"
#include "platform/qiniu/digest.h"
#include "platform/qiniu/url_safe_base64.h"

namespace {

constexpr const char kFileName[] = "ledger";

// A line is under 300 bytes for the hosts and keys people use; one far longer is none of ours,
// and would only be held in memory whole to be found so.
constexpr std::size_t kLargestLine = 1u << 20;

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

// Text as itself when it is UTF-8, else as Base64 under the name with "64" after it, so that any
// bytes (a key in code page 936, a host typed in Latin-1) come back as they were.
void PutText(nlohmann::ordered_json* line, const char* name, const std::string& bytes) {
    // Only well-formed UTF-8 goes into the JSON as a string; anything else would not come back
    // as the same bytes.
    if (codepage::IsUtf8(bytes)) {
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

// A line that reads, with where it lies in the file, so that the newest line of an id wins and
// a compaction can copy the lines it keeps as they were written.
struct Loaded {
    Slot slot;
    std::int64_t offset = 0;
    std::size_t length = 0;
};

// By id, the newest line of an id last.
bool LoadedLess(const Loaded& a, const Loaded& b) {
    return a.slot.id != b.slot.id ? a.slot.id < b.slot.id : a.offset < b.offset;
}

// Sorts by id and keeps the newest line of each.
void KeepNewest(std::vector<Loaded>* lines) {
    std::sort(lines->begin(), lines->end(), LoadedLess);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines->size(); ++i) {
        if (i + 1 < lines->size() && (*lines)[i + 1].slot.id == (*lines)[i].slot.id) continue;
        (*lines)[kept++] = (*lines)[i];
    }
    lines->resize(kept);
}

constexpr std::size_t kPiece = 256u << 10;

// Reads the ledger a piece at a time, so that opening holds the live entries rather than the
// file: *live gets the newest line of each host and key, sorted by id; *lines counts every line
// but the blank ones, those that cannot be read among them.
bool ReadLines(const os::File& file, qiniu::Digest* digest, std::vector<Loaded>* live,
               std::size_t* lines, bool* torn, std::string* err) {
    std::string piece(kPiece, '\0');
    std::string line;          // the part of a line that an earlier piece ended in
    bool overlong = false;     // that part was too long to be a line of ours, and was dropped
    std::int64_t line_at = 0;  // where the line being read starts
    std::size_t deduped = 0;   // entries at the last KeepNewest
    for (std::int64_t offset = 0;;) {
        const std::int64_t n = os::ReadAt(file, piece.data(), piece.size(), offset, err);
        if (n < 0) return false;
        if (n == 0) break;
        std::string_view rest(piece.data(), static_cast<std::size_t>(n));
        for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;
             rest.remove_prefix(end + 1)) {
            std::string_view text = rest.substr(0, end);
            if (!line.empty()) {
                line.append(text);
                text = line;
            }
            if (!text.empty() || overlong) {
                ++*lines;
                Loaded loaded;
                loaded.offset = line_at;
                loaded.length = text.size();
                if (!overlong && ReadLine(text, digest, &loaded.slot)) live->push_back(loaded);
            }
            line_at = offset + (rest.data() - piece.data()) + static_cast<std::int64_t>(end) + 1;
            line.clear();
            overlong = false;
            // Many lines of the same files (a ledger before compaction) cost twice the live
            // entries at most.
            if (live->size() >= 2 * deduped + 4096) {
                KeepNewest(live);
                deduped = live->size();
            }
        }
        if (overlong || line.size() + rest.size() > kLargestLine) {
            line.clear();
            overlong = true;
        } else {
            line.append(rest);
        }
        offset += n;
    }
    // A last line without its newline was cut short by a crash or a full disk, or is still being
    // written by another process: not taken either way.
    *torn = !line.empty() || overlong;
    if (*torn) ++*lines;
    KeepNewest(live);
    return true;
}

// The lines (sorted by offset) copied from the file, each with its newline.
bool CopyLines(const os::File& file, const std::vector<Loaded>& lines, std::string* out,
               std::string* err) {
    std::size_t bytes = 0;
    for (const Loaded& line : lines) bytes += line.length + 1;
    out->reserve(bytes);
    std::string piece(kPiece, '\0');
    std::size_t next = 0;
    std::size_t copied = 0;  // of lines[next]
    for (std::int64_t offset = 0; next < lines.size();) {
        const std::int64_t n = os::ReadAt(file, piece.data(), piece.size(), offset, err);
        if (n < 0) return false;
        if (n == 0) {
            *err = "it ended before the lines it was read with";
            return false;
        }
        const std::int64_t piece_end = offset + n;
        while (next < lines.size()) {
            const Loaded& line = lines[next];
            const std::int64_t from =
                std::max(line.offset + static_cast<std::int64_t>(copied), offset);
            const std::int64_t to =
                std::min(line.offset + static_cast<std::int64_t>(line.length), piece_end);
            if (from >= piece_end) break;
            out->append(piece, static_cast<std::size_t>(from - offset),
                        static_cast<std::size_t>(to - from));
            copied += static_cast<std::size_t>(to - from);
            if (copied < line.length) break;
            out->push_back('\n');
            ++next;
            copied = 0;
        }
        offset = piece_end;
    }
    return true;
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
        *err = os::NotUsedUntilPrivate("the folder of the ledger of stored files", dir, why, true);
        return false;
    }
    const std::string path = os::JoinPath(dir, kFileName);
    os::File file;
    const os::ReadResult opened = os::OpenOwnFile(path, &file, &why);
    if (opened != os::ReadResult::kMissing && !os::OnlyUserCanChange(path, &why)) {
        *err = os::NotUsedUntilPrivate("the ledger of stored files", path, why, false);
        return false;
    }
    if (opened == os::ReadResult::kFailed) {
        *err = "cannot read the ledger of stored files " + path + ": " + why;
        return false;
    }
    std::vector<Loaded> live;
    std::size_t lines = 0;
    if (file.IsOpen() && !ReadLines(file, &st.digest, &live, &lines, &st.fresh_line, &why)) {
        *err = "cannot read the ledger of stored files " + path + ": " + why;
        return false;
    }

    // The index is sorted by id, as ReadLines leaves the live lines.
    std::vector<Slot> slots;
    slots.reserve(live.size());
    for (const Loaded& line : live) slots.push_back(line.slot);
    if (lines > 2 * live.size() + 1000) {
        // One line per host and key, in the order they were written, copied as they were. A
        // process appending while this one rewrites may lose the lines it adds between the read
        // and the rename: the files they name are only sent again. A ledger that cannot be
        // rewritten serves as it is, and the next opening tries again. The file is closed first:
        // Windows renames nothing over a file still open.
        std::sort(live.begin(), live.end(),
                  [](const Loaded& a, const Loaded& b) { return a.offset < b.offset; });
        std::string compacted;
        const bool copied = CopyLines(file, live, &compacted, &why);
        file.Close();
        if (copied && os::WriteFileAtomically(path, compacted, &why)) st.fresh_line = false;
    }
    file.Close();
    live = {};
    st.index.Assign(std::move(slots));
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
