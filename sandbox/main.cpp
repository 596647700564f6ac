// zolvane-sandbox: both peers of the client on loopback HTTPS, until SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "sandbox/fault_switch.h"
#include "sandbox/sandbox.h"

namespace {

constexpr int kUsage = 64;

const char kHelp[] =
    R"(Usage: zolvane-sandbox [OPTIONS]
       zolvane-sandbox get [--data-dir DIR] KEY

Serves, on 127.0.0.1 over HTTPS, the record server's upload-token endpoint and the storage
service's form and multipart uploads, with a certificate authority of its own. Prints the
settings a client needs (never the parameter key or the storage secret key),
ZOLVANE_CONFIG=<file holding them all>, then "ready"; serves until SIGINT or SIGTERM.

Options:
  --data-dir DIR        certificates, secrets and objects (default
                        $XDG_STATE_HOME/zolvane-sandbox, else ~/.local/state/zolvane-sandbox)
  --record-port N       port of the record endpoint (default: any free port)
  --storage-port N      port of the storage endpoint (default: any free port)
  --record-fault FAULT  answer token requests with a fault; FAULT is comma-separated words:
                          status=N type=CONTENT-TYPE header=NAME:VALUE delay=MS stall drop
                          empty redirect=URL times=N body=TEXT (last; takes the rest)
                        e.g. status=500,body=oops  stall  drop  empty  times=1,drop
  --storage-fault FAULT answer uploads with a fault:
                          status=N delay=MS stall drop wrong-hash times=N error=TEXT (last)
                        form uploads by default; with part=N or after-part=N (0: every
                        part) the multipart upload's parts of those numbers instead;
                        rate=BYTES caps every storage connection at BYTES per second;
                        latency=MS holds every storage answer MS milliseconds
                        e.g. status=599  stall  drop  wrong-hash  part=3,times=1,status=503
                             after-part=2,drop  rate=12582912  latency=100
  --upload-lifetime S   seconds a multipart upload stays open, at most ten years
                        (default 7 days)
  --token-lifetime S    seconds an upload token from the record endpoint lives, at most
                        ten years (default 3600)
  --help, --version

SIGUSR1 ends every open multipart upload at once, as if its time had run out. On stopping,
prints "storage_peak_in_flight = N": the most storage requests it served at once.

get KEY writes the stored object's bytes to standard output (exit 1 when there is none).
Exit status: 0 after a signal, 1 no such object, 2 the sandbox could not start, 64 usage.
)";

int Usage(const std::string& message) {
    std::cerr << "zolvane-sandbox: " << message << "\nTry 'zolvane-sandbox --help'.\n";
    return kUsage;
}

bool ParsePort(const std::string& text, int* port) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
        return false;
    }
    *port = value;
    return true;
}

// A lifetime in seconds, 1 to max, all of text.
bool ParseLifetime(const std::string& text, std::int64_t max, std::int64_t* seconds) {
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > max) {
        return false;
    }
    *seconds = value;
    return true;
}

std::string DefaultDataDir() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/zolvane-sandbox";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/zolvane-sandbox";
    }
    return {};
}

// Copies the object's file to standard output.
int Get(const sandbox::Options& options, const std::string& key) {
    sandbox::Sandbox box(options);
    const std::string path = box.ObjectPath(key);
    if (path.empty()) {
        std::cerr << "zolvane-sandbox: no object under that key\n";
        return 1;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::cerr << "zolvane-sandbox: cannot open " << path << ": " << std::strerror(errno)
                  << "\n";
        return 1;
    }
    std::vector<char> buf(1 << 16);
    int status = 0;
    while (true) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0 || std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), stdout) !=
                         static_cast<std::size_t>(n)) {
            std::cerr << "zolvane-sandbox: cannot copy the object\n";
            status = 1;
            break;
        }
    }
    ::close(fd);
    if (std::fflush(stdout) != 0) status = 1;
    return status;
}

int Serve(const sandbox::Options& options, const sandbox::RecordFault* record_fault,
          const sandbox::StorageFault* storage_fault) {
    // Blocked before any thread starts, so that the serving threads inherit the mask and the
    // signals reach sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
        std::cerr << "zolvane-sandbox: cannot block signals\n";
        return 2;
    }

    sandbox::Sandbox box(options);
    std::string err;
    if (!box.Start(&err)) {
        std::cerr << "zolvane-sandbox: " << err << "\n";
        return 2;
    }
    if (record_fault != nullptr) box.SetRecordFault(*record_fault);
    if (storage_fault != nullptr) box.SetStorageFault(*storage_fault);
    const std::string config = box.WriteClientConfig(&err);
    if (config.empty()) {
        std::cerr << "zolvane-sandbox: " << err << "\n";
        return 2;
    }
    std::cout << "record_host = " << box.record_host() << "\n"
              << "client_id = " << box.client_id() << "\n"
              << "upload_url = " << box.upload_url() << "\n"
              << "ca_file = " << box.ca_file() << "\n"
              << "bucket = " << box.bucket() << "\n"
              << "data_dir = " << box.data_dir() << "\n"
              << "ZOLVANE_CONFIG=" << config << "\n"
              << "ready" << std::endl;

    int signal = 0;
    while (sigwait(&signals, &signal) != 0 || signal == SIGUSR1) {
        if (signal == SIGUSR1) box.ExpireUploads();
        signal = 0;
    }
    box.Stop();
    // After Stop, so that every request has been answered and counted.
    std::cout << "storage_peak_in_flight = " << box.StoragePeakInFlight() << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    sandbox::Options options;
    sandbox::RecordFault record_fault;
    sandbox::StorageFault storage_fault;
    bool has_record_fault = false, has_storage_fault = false;
    bool get = !args.empty() && args[0] == "get";
    std::vector<std::string> positional;

    for (std::size_t i = get ? 1 : 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        std::string v, err;
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            return 0;
        } else if (a == "--version") {
            std::cout << "zolvane-sandbox " << ZOLVANE_VERSION << "\n";
            return 0;
        } else if (a == "--data-dir") {
            if (!value(&options.data_dir) || options.data_dir.empty()) {
                return Usage("--data-dir needs a folder");
            }
        } else if (a == "--record-port" && !get) {
            if (!value(&v) || !ParsePort(v, &options.record_port)) {
                return Usage("--record-port needs a port number");
            }
        } else if (a == "--storage-port" && !get) {
            if (!value(&v) || !ParsePort(v, &options.storage_port)) {
                return Usage("--storage-port needs a port number");
            }
        } else if (a == "--upload-lifetime" && !get) {
            if (!value(&v) ||
                !ParseLifetime(v, sandbox::kMaxUploadLifetime, &options.upload_lifetime_s)) {
                return Usage("--upload-lifetime needs a number of seconds, 1 to " +
                             std::to_string(sandbox::kMaxUploadLifetime));
            }
        } else if (a == "--token-lifetime" && !get) {
            if (!value(&v) ||
                !ParseLifetime(v, sandbox::kMaxTokenLifetime, &options.token_lifetime_s)) {
                return Usage("--token-lifetime needs a number of seconds, 1 to " +
                             std::to_string(sandbox::kMaxTokenLifetime));
            }
        } else if (a == "--record-fault" && !get) {
            if (!value(&v)) return Usage("--record-fault needs a fault");
            if (!sandbox::ParseRecordFault(v, &record_fault, &err)) return Usage(err);
            has_record_fault = true;
        } else if (a == "--storage-fault" && !get) {
            if (!value(&v)) return Usage("--storage-fault needs a fault");
            if (!sandbox::ParseStorageFault(v, &storage_fault, &err)) return Usage(err);
            has_storage_fault = true;
        } else if (a == "--" && get) {
            positional.insert(positional.end(), args.begin() + i + 1, args.end());
            break;
        } else if (get && (a.empty() || a[0] != '-')) {
            positional.push_back(a);
        } else {
            return Usage("unknown argument: " + a);
        }
    }

    if (options.data_dir.empty()) options.data_dir = DefaultDataDir();
    if (options.data_dir.empty()) return Usage("no HOME: give --data-dir");

    if (get) {
        if (positional.size() != 1) return Usage("get needs exactly one KEY");
        return Get(options, positional[0]);
    }
    return Serve(options, has_record_fault ? &record_fault : nullptr,
                 has_storage_fault ? &storage_fault : nullptr);
}
