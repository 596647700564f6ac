// The object keys of a command that uploads many files: PREFIX plus each file's name under the
// folder given (or its base name, for a file given itself), and the rule that one command never
// sends two files to one key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

// PREFIX followed by the name: no separator is added, so that "lot1/" and "lot1-" are both the
// user's to choose. Both are in the ANSI code page, as the storage client takes keys.
std::string BatchKey(std::string_view prefix, std::string_view name);

// The keys the command has handed out so far. A digest of each stands for it (16 bytes of
// SHA-256), so that 100,000 files cost a few megabytes, not their keys' texts.
class KeysTaken {
public:
    // True the first time a key is given; false when an earlier file took it, or when the
    // digest cannot be taken (then the file is refused rather than risk a second send).
    bool Take(std::string_view key);

private:
    using Digest = std::array<std::uint64_t, 2>;
    // The digest's bytes are already evenly spread: any eight of them make a hash.
    struct DigestHash {
        std::size_t operator()(const Digest& digest) const { return digest[0]; }
    };
    std::unordered_set<Digest, DigestHash> digests_;
};
