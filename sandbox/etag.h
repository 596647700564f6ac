// The storage service's content hash ("etag"): SHA-1 of each 4 MiB block; one block is hashed as
// 0x16 + SHA-1(content), more as 0x96 + SHA-1(digests of the blocks); URL-safe Base64 of that.
// Fed piece by piece, so a file of any size is hashed as it streams past.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace sandbox {

class Etag {
public:
    static constexpr std::size_t kBlockSize = 4 << 20;

    Etag();
    ~Etag();
    Etag(const Etag&) = delete;
    Etag& operator=(const Etag&) = delete;

    void Update(const void* data, std::size_t size);
    // The etag of everything given; empty when the hash library failed. Call once.
    std::string Final();
    // The same, and the SHA-1 of each block (20 bytes each; none for no content), from which
    // the etag of content that these bytes begin, at a block boundary, can be made.
    std::string Final(std::string* block_digests);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The etag of bytes held in memory.
std::string EtagOf(const std::string& bytes);

// The etag of content given as the SHA-1 of each of its 4 MiB blocks, in order; empty when the
// hash library failed.
std::string EtagOfBlocks(const std::string& block_digests);

// The etag of a file, read in pieces; empty when it cannot be read.
std::string EtagOfFile(const std::filesystem::path& path);

}  // namespace sandbox
