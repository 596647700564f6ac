// A ledger as a crash, a full disk or an older version may have left it, read by Ledger::Open.
//
// Input: the ledger's bytes. They are written to a private folder of the run's own and opened;
// a file's line is then appended and the ledger opened again, so that whatever the bytes were
// (a torn last line, a line of megabytes, a line that is JSON of another shape), the file the
// next run stores is found by the run after it, and what the bytes held is found as before.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "platform/os/os.h"
#include "upload/ledger.h"

using fuzz::Require;

namespace {

std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/zolvane-ledger-fuzz.XXXXXX";
    Require(mkdtemp(folder) != nullptr);
    g_dir = folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = os::JoinPath(g_dir, "ledger");
    std::string err;
    Require(os::WriteFileAtomically(path, bytes, &err));

    Ledger first;
    Require(first.Open(g_dir, &err));
    const std::size_t live = first.size();
    // The same host and key as the corpus's lines, so that the new line also replaces one.
    const LedgerEntry stored{"https://up-z2.qiniup.com", "lot12345/2026-12-15/in/a.jpg", 4096,
                             1765800000123456789, "Fto5o-5ea0sNMlW_75VgGJCv2AcJ"};
    Require(first.Append(stored, &err));
    Require(first.Has(stored.host, stored.key, stored.size, stored.mtime_ns));

    Ledger again;
    Require(again.Open(g_dir, &err));
    Require(again.Has(stored.host, stored.key, stored.size, stored.mtime_ns));
    // The new line adds one entry or replaces one; a whole last line that only lacked its newline
    // is read once the new line's fresh start ends it. Nothing read before is lost.
    const bool unended = !bytes.empty() && bytes.back() != '\n';
    Require(again.size() >= live && again.size() <= live + 1 + (unended ? 1 : 0));
    return 0;
}
