// Figures of the ledger of stored files (upload/ledger.h): the time to open one of 100,000 lines
// and the heap it then holds, the time to open (and so compact) one of 300,000 lines that name
// 100,000 files, the time of a lookup, and the peak resident size of a process that only opens
// the ledger (this program run again for each). Printed, not checked. Linux (glibc's heap figures).
//
//   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-release --target ledger_bench && build-release/upload/ledger_bench
//
// The lines are written as Ledger::Append writes them, with hosts and keys of the length a
// parking lot's captures have, so that the file's size is that of a real ledger.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/os/os.h"
#include "upload/ledger.h"

namespace fs = std::filesystem;

namespace {

const char kHost[] = "https://up-z2.qiniup.com";

std::string Key(int i) {
    return "lot12345/2026-12-" + std::to_string(10 + i % 20) + "/in/IMG_" + std::to_string(i) +
           ".jpg";
}

std::string Line(int i, std::int64_t size) {
    nlohmann::ordered_json line;
    line["host"] = kHost;
    line["key"] = Key(i);
    line["size"] = size;
    line["mtime_ns"] = 1765800000123456789 + i;
    line["etag"] = "FhBUanCE3tfRrxA6iVUKBKyZQ9nh";
    return line.dump() + "\n";
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// In use, counting the large blocks malloc maps on their own.
std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

long ResidentKiB() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void Fail(const std::string& why) {
    std::fprintf(stderr, "ledger_bench: %s\n", why.c_str());
    std::exit(1);
}

// Opens the ledger in dir, in a process that does nothing else (this program run again), and
// prints what it took.
int OpenAndPrint(const fs::path& dir, int files, int rounds, std::size_t file_bytes) {
    const long rss_before = ResidentKiB();
    const std::size_t heap_before = HeapInUse();
    const auto start = std::chrono::steady_clock::now();
    Ledger ledger;
    std::string why;
    if (!ledger.Open(dir.string(), &why)) Fail(why);
    const double open_s = Seconds(start);
    const std::size_t heap_after = HeapInUse();
    const auto lookups = std::chrono::steady_clock::now();
    int found = 0;
    for (int i = 0; i < files; ++i) {
        found += ledger.Has(kHost, Key(i), 262144 + rounds - 1, 1765800000123456789 + i);
    }
    const double lookup_s = Seconds(lookups);
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "%d lines (%.1f MiB) naming %d files: open %.3f s, %zu live, %s; heap held %.2f MiB "
        "(%.1f bytes a file); lookup %.2f us (%d found); peak RSS %.1f MiB (%.1f MiB before "
        "opening)\n",
        files * rounds, file_bytes / 1048576.0, files, open_s, ledger.size(),
        fs::file_size(dir / "ledger") < file_bytes ? "compacted" : "not compacted",
        (heap_after - heap_before) / 1048576.0,
        static_cast<double>(heap_after - heap_before) / files, lookup_s * 1e6 / files, found,
        usage.ru_maxrss / 1024.0, rss_before / 1024.0);
    return 0;
}

// Writes a ledger of `rounds` lines for each of `files` files (the last round's size wins), then
// has a fresh process open it.
void Measure(const fs::path& dir, int files, int rounds) {
    std::size_t file_bytes = 0;
    {
        std::string bytes;
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < files; ++i) bytes += Line(i, 262144 + r);
        }
        std::string why;
        if (!os::MakePrivateDirs(dir.string(), &why) ||
            !os::WriteFileAtomically((dir / "ledger").string(), bytes, &why)) {
            Fail(why);
        }
        file_bytes = bytes.size();
    }
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) Fail("cannot fork");
    if (child == 0) {
        const std::string args[] = {dir.string(), std::to_string(files), std::to_string(rounds),
                                    std::to_string(file_bytes)};
        ::execl("/proc/self/exe", "ledger_bench", args[0].c_str(), args[1].c_str(), args[2].c_str(),
                args[3].c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the opening process failed");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5) {
        return OpenAndPrint(argv[1], std::atoi(argv[2]), std::atoi(argv[3]),
                            std::strtoull(argv[4], nullptr, 10));
    }
    const fs::path base =
        fs::temp_directory_path() / ("ledger-bench-" + std::to_string(::getpid()));
    Measure(base / "one", 100000, 1);
    Measure(base / "three", 100000, 3);
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
