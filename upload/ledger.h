// What earlier runs stored, so that the same command run again sends only what is new: a line per
// file whose etag storage answered and the client checked, appended to a file in the user's state
// folder. A file whose host, key, size and modification time match a line is not sent again.
//
// The file follows the resume records' trust rules: it is private to the user and refused when
// anyone else can change it (they could make a run skip files it never stored), lines are only
// appended, and a line a crash cut short is ignored. Memory holds no key or host, only a digest
// of the two with the size and time, so that a ledger of 100,000 files costs a few MB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct LedgerEntry {
    std::string host;  // the storage upload host (URL as configured), bytes as given
    std::string
        key;  // the object key, bytes as the storage client holds it (locale/ANSI code page)
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string etag;  // the hash storage answered and the client checked
};

class Ledger {
public:
    Ledger();
    ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // The folder the ledger lives in: the user's state folder (os::UserStateDir), empty with *err
    // when none.
    static std::string DefaultDir(std::string* err);

    // Opens <dir>/ledger, making dir private when missing; refuses (false, *err naming the file
    // or folder and the command that fixes it) a ledger or folder others than the user can
    // change. Reads every line; a line that cannot be read is ignored (a torn last line after a
    // crash). Compacts (atomic rewrite, one line per live host+key) when the file holds more
    // than 2 x live entries + 1000 lines.
    bool Open(const std::string& dir, std::string* err);

    // Whether a line for this host and key says this size and time (the newest line of a
    // host+key wins). Thread-safe.
    bool Has(const std::string& host, const std::string& key, std::int64_t size,
             std::int64_t mtime_ns) const;

    // Appends one line and flushes it; the next Has sees it. Thread-safe (called from several
    // upload threads).
    bool Append(const LedgerEntry& entry, std::string* err);

    std::size_t size() const;  // live entries
    const std::string& path() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string path_;
};
