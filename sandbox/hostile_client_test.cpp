// Clients that try to wear the sandbox down: heads dripped a byte at a time, handshakes never
// finished, floods of large requests that the endpoints refuse, and bodies framed to smuggle a
// request past them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "sandbox/body_pace.h"
#include "sandbox/chunked_body.h"
#include "sandbox/sandbox.h"
#include "sandbox/test_support.h"
#include "tests/test_support.h"

namespace sandbox {
namespace {

using zolvane_test::TempDir;

// A started sandbox of its own with the options given (the data folder is filled in).
struct OwnSandbox {
    explicit OwnSandbox(Options options) {
        options.data_dir = (dir.path() / "sandbox").string();
        box = std::make_unique<Sandbox>(options);
        std::string err;
        started = box->Start(&err);
        EXPECT_TRUE(started) << err;
    }
    TempDir dir;
    std::unique_ptr<Sandbox> box;
    bool started = false;
};

// A TCP connection to 127.0.0.1:port; -1 when it cannot be made.
int ConnectTcp(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True once the server has hung up on the socket.
bool ClosedByPeer(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

timeval Timeval(std::chrono::milliseconds ms) {
    return {static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>(ms.count() % 1000 * 1000)};
}

// A TLS connection of our own that sends whatever bytes we like, as slowly as we like.
class RawTls {
public:
    RawTls() : ctx_(SSL_CTX_new(TLS_client_method())) {}
    ~RawTls() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    RawTls(const RawTls&) = delete;
    RawTls& operator=(const RawTls&) = delete;

    // Connects and shakes hands, giving up on the handshake after `handshake`. The TCP
    // connection stays open either way.
    bool Open(int port, std::chrono::milliseconds handshake = std::chrono::milliseconds(500)) {
        fd_ = ConnectTcp(port);
        if (ctx_ == nullptr || fd_ < 0) return false;
        timeval tv = Timeval(handshake);
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        timeval send_tv{10, 0};  // a server that reads nothing must not hold the test
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send_tv, sizeof send_tv);
        ssl_ = SSL_new(ctx_);
        open_ = ssl_ != nullptr && SSL_set_fd(ssl_, fd_) == 1 && SSL_connect(ssl_) == 1;
        tv = Timeval(std::chrono::milliseconds(500));  // the step in which Receive looks
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return open_;
    }

    bool Send(const std::string& bytes) {
        return open_ && SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
                            static_cast<int>(bytes.size());
    }

    // What the server sent within `within` (up to its answer's head and whatever came with it,
    // or, with until_closed, all it sent before it hung up).
    std::string Receive(std::chrono::milliseconds within = std::chrono::seconds(5),
                        bool until_closed = false) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + within;
        while (open_ && std::chrono::steady_clock::now() < end &&
               (until_closed || got.find("\r\n\r\n") == std::string::npos)) {
            char buf[4096];
            const int n = SSL_read(ssl_, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
            } else if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) {
                break;  // hung up (or the receive timeout, read as WANT_READ, goes round)
            }
        }
        return got;
    }

    // True once the server has hung up on us.
    bool ClosedByPeer() const { return sandbox::ClosedByPeer(fd_); }

private:
    SSL_CTX* ctx_;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool open_ = false;  // shook hands
};

// More dripping clients on each port than the library's fixed pool had workers: others are
// served as usual meanwhile, and every dripping connection is cut once its head is late.
TEST(HostileClients, DrippedHeadsHoldNoWorkerAndAreCut) {
    Options options;
    options.head_time_limit = std::chrono::seconds(2);
    OwnSandbox own(options);
    ASSERT_TRUE(own.started);
    Sandbox& box = *own.box;

    constexpr int kPerPort = 20;
    std::vector<std::pair<int, std::unique_ptr<RawTls>>> drips;
    for (int port : {box.record_port(), box.storage_port()}) {
        for (int i = 0; i < kPerPort; ++i) drips.emplace_back(port, std::make_unique<RawTls>());
    }
    std::atomic<bool> all_open{false};
    std::atomic<int> cut{0};
    std::thread dripper([&] {
        // Connections open one at a time, and every open one gets a byte each 100 ms: well
        // inside the library's bound on each read.
        std::size_t opened = 0;
        for (int round = 0; round < 300 && cut < static_cast<int>(drips.size()); ++round) {
            if (opened < drips.size()) {
                auto& [port, conn] = drips[opened++];
                conn->Open(port);
                conn->Send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
                all_open = opened == drips.size();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            int closed = 0;
            for (std::size_t i = 0; i < opened; ++i) {
                if (drips[i].second->ClosedByPeer()) {
                    ++closed;
                } else {
                    drips[i].second->Send("X");
                }
            }
            cut = closed;
        }
        all_open = true;
    });
    while (!all_open) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Within the time a client normally allows, not the dripping clients' pace.
    auto record = support::Client(box.record_port(), box.ca_file());
    record->set_connection_timeout(3);
    record->set_read_timeout(3);
    const std::string query =
        "/record/api/upload-file/getUploadToken?uuid=" + box.client_id() +
        "&params=" + support::EncryptedParams(box.param_key(), R"({"parkingLotId":1})") +
        "&random=120000";
    auto token = record->Post(query.c_str(), "", "text/plain");
    auto storage = support::Client(box.storage_port(), box.ca_file());
    storage->set_connection_timeout(3);
    storage->set_read_timeout(3);
    auto upload = storage->Post(
        "/", httplib::MultipartFormDataItems{
                 {"token", box.IssueToken(box.bucket(), std::time(nullptr) + 600), "", ""},
                 {"key", "beside the drippers", "", ""},
                 {"file", "content", "f.bin", "application/octet-stream"}});
    dripper.join();

    ASSERT_TRUE(token) << httplib::to_string(token.error());
    EXPECT_EQ(token->status, 200);
    ASSERT_TRUE(upload) << httplib::to_string(upload.error());
    EXPECT_EQ(upload->status, 200) << upload->body;
    EXPECT_EQ(cut, static_cast<int>(drips.size())) << "dripping connections left open";
}

// A kept-alive connection gets the same bound on its next request's head.
TEST(HostileClients, NextHeadOnAKeptAliveConnectionIsBoundToo) {
    Options options;
    options.head_time_limit = std::chrono::seconds(1);
    OwnSandbox own(options);
    ASSERT_TRUE(own.started);
    RawTls conn;
    ASSERT_TRUE(conn.Open(own.box->record_port()));
    ASSERT_TRUE(conn.Send("GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /y HTTP/1.1\r\n"));
    bool cut = false;
    for (int i = 0; i < 100 && !cut; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cut = conn.ClosedByPeer();
        if (!cut) conn.Send("X");
    }
    EXPECT_TRUE(cut);
    EXPECT_EQ(own.box->RecordRequests().size(), 1u);
}

// Many large refused requests: the logs keep to their bound, and no refused body is kept.
TEST(HostileClients, RefusedRequestsKeepTheLogsBounded) {
    Options options;
    options.log_limit_bytes = 256 << 10;
    OwnSandbox own(options);
    ASSERT_TRUE(own.started);
    Sandbox& box = *own.box;

    // Bad tokens with large header blocks (each line within the library's 8 KiB).
    httplib::Headers big;
    for (int i = 0; i < 24; ++i) big.emplace("X-Big-" + std::to_string(i), std::string(6000, 'h'));
    constexpr int kUploads = 40;
    for (int i = 0; i < kUploads; ++i) {
        auto res = support::Client(box.storage_port(), box.ca_file())
                       ->Post("/", big,
                              httplib::MultipartFormDataItems{
                                  {"token", "ak:bad:token", "", ""},
                                  {"file", "x", "f.bin", "application/octet-stream"}});
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        ASSERT_EQ(res->status, 401);
    }
    std::vector<SeenUpload> uploads = box.StorageUploads();
    ASSERT_FALSE(uploads.empty());
    EXPECT_LT(uploads.size(), static_cast<std::size_t>(kUploads)) << "nothing forgotten";
    EXPECT_EQ(uploads.back().status, 401);
    EXPECT_LE(box.RememberedBytes(), options.log_limit_bytes);

    // Bodies: announced too large, sent in chunks, and small but refused by the checks.
    const std::string big_body(1 << 20, 'b');
    auto client = support::Client(box.record_port(), box.ca_file());
    auto res = client->Post("/record/api/upload-file/getUploadToken", big_body, "text/plain");
    if (res) {
        EXPECT_EQ(res->status, 413);
    }
    client = support::Client(box.record_port(), box.ca_file());
    res = client->Post(
        "/record/api/upload-file/getUploadToken",
        [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset < big_body.size()) {
                sink.write(big_body.data() + offset, 64 << 10);
            } else {
                sink.done();
            }
            return true;
        },
        "text/plain");
    if (res) {
        EXPECT_EQ(res->status, 413);
    }
    client = support::Client(box.record_port(), box.ca_file());
    res = client->Post("/record/api/upload-file/getUploadToken?uuid=other", "refused body",
                       "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);

    std::vector<SeenRequest> seen = box.RecordRequests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].body_size, big_body.size());
    EXPECT_GT(seen[1].body_size, 0u);
    EXPECT_EQ(seen[2].body_size, std::string("refused body").size());
    for (const SeenRequest& s : seen) EXPECT_EQ(s.body, "") << s.target;
    EXPECT_LE(box.RememberedBytes(), options.log_limit_bytes + (64 << 10));
}


using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits, within `bound`, for the server to hang up; the seconds it took, or -1.
double SecondsUntilClosed(const RawTls& conn, std::chrono::seconds bound) {
    const auto start = Clock::now();
    while (Clock::now() - start < bound) {
        if (conn.ClosedByPeer()) return SecondsSince(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

std::string TokenRequest(const Sandbox& box) {
    return "/record/api/upload-file/getUploadToken?uuid=" + box.client_id() +
           "&params=" + support::EncryptedParams(box.param_key(), R"({"parkingLotId":1})") +
           "&random=120000";
}

// The pace a body must keep, on simulated time: a client's figures in steps of (wait, bytes).
TEST(BodyPace, CutsDripsAndSilenceNotSlowSteadyLinks) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        milliseconds wait;   // before each piece
        std::uint64_t bytes; // each piece
        milliseconds burst_every{0};  // 0: every piece alike; else a piece of burst_bytes after
        std::uint64_t burst_bytes = 0;
        bool kept;           // over ten minutes
    };
    const Case cases[] = {
        {"a byte every 2 s", milliseconds(2000), 1, {}, 0, false},
        {"a byte every 100 ms", milliseconds(100), 1, {}, 0, false},
        {"4 KiB/s (half the minimum)", milliseconds(1000), 4096, {}, 0, false},
        {"silent after a start", milliseconds(6000), 64 << 10, {}, 0, false},
        {"1 MiB/s shared by 16 parts: 16 KiB records every 250 ms", milliseconds(250), 16 << 10,
         {}, 0, true},
        {"16 KiB/s in 1 KiB pieces", milliseconds(62), 1024, {}, 0, true},
        {"bursts of 160 KiB after 4.9 s of silence", milliseconds(4900), 160 << 10, {}, 0, true},
        {"a fast link", milliseconds(0), 256 << 10, {}, 0, true},
    };
    for (const Case& c : cases) {
        BodyPace pace;  // the defaults a shipped sandbox has
        auto t = BodyPace::Duration(0);
        const auto end = std::chrono::minutes(10);
        bool kept = true;
        while (t < end && kept) {
            // The reader waits in slices no longer than the pace allows, as the server does.
            auto left = BodyPace::Duration(c.wait);
            while (left > BodyPace::Duration(0) && kept) {
                const auto step = std::min(left, pace.WaitLimit());
                kept = pace.Waited(step, 0);
                left -= step;
                t += step;
            }
            if (kept) kept = pace.Waited(BodyPace::Duration(0), c.bytes);
            if (c.wait.count() == 0) t += milliseconds(1);
        }
        EXPECT_EQ(kept, c.kept) << c.name << ": cut after "
                                << std::chrono::duration<double>(t).count() << " s";
        if (!kept) {
            std::printf("  %-55s cut after %.1f s\n", c.name, std::chrono::duration<double>(t).count());
            EXPECT_LE(t, std::chrono::seconds(12)) << c.name;
        }
    }
}

// Clients that send a head and then drip their bodies, in every worker the sandbox has: they
// are cut once below the pace, and an upload that waited for a worker is served.
TEST(HostileClients, DrippedBodiesLoseTheirWorkers) {
    Options options;
    options.max_connections = 4;
    options.body_rate_window = std::chrono::seconds(2);
    OwnSandbox own(options);
    ASSERT_TRUE(own.started);
    Sandbox& box = *own.box;

    const auto start = Clock::now();
    std::vector<std::unique_ptr<RawTls>> drips;
    const std::string part = "/buckets/" + box.bucket() + "/objects/~/uploads/0123abcd/1";
    for (std::size_t i = 0; i < options.max_connections; ++i) {
        drips.push_back(std::make_unique<RawTls>());
        ASSERT_TRUE(drips.back()->Open(box.storage_port()));
        ASSERT_TRUE(drips.back()->Send("PUT " + part + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                       "Content-Length: 1073741824\r\n\r\n"));
    }
    std::atomic<bool> done{false};
    std::atomic<int> cut{0};
    std::atomic<double> all_cut_after{-1};
    std::thread dripper([&] {
        // A byte each 300 ms: never silent for long, far below the pace.
        while (!done && cut < static_cast<int>(drips.size())) {
            int closed = 0;
            for (auto& d : drips) {
                if (d->ClosedByPeer()) {
                    ++closed;
                } else {
                    d->Send("x");
                }
            }
            cut = closed;
            if (closed == static_cast<int>(drips.size())) all_cut_after = SecondsSince(start);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });

    auto storage = support::Client(box.storage_port(), box.ca_file());
    storage->set_connection_timeout(30);
    storage->set_read_timeout(30);
    storage->set_write_timeout(30);
    auto upload = storage->Post(
        "/", httplib::MultipartFormDataItems{
                 {"token", box.IssueToken(box.bucket(), std::time(nullptr) + 600), "", ""},
                 {"key", "after the drippers", "", ""},
                 {"file", "content", "f.bin", "application/octet-stream"}});
    const double served_after = SecondsSince(start);
    for (int i = 0; i < 300 && cut < static_cast<int>(drips.size()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    done = true;
    dripper.join();
    std::printf("  %zu dripping bodies all cut after %.1f s; the upload waiting for a worker "
                "answered after %.1f s\n",
                drips.size(), all_cut_after.load(), served_after);
    ASSERT_TRUE(upload) << httplib::to_string(upload.error());
    EXPECT_EQ(upload->status, 200) << upload->body;
    EXPECT_EQ(cut, static_cast<int>(drips.size())) << "dripping connections left open";
}

// A body that stops coming is closed once its silence passes the bound (5 s), whichever reader
// reads it: the storage endpoint's own (parts, forms) or the library's (token requests).
TEST(HostileClients, SilentBodiesAreClosedAfterTheSilenceBound) {
    OwnSandbox own(Options{});
    ASSERT_TRUE(own.started);
    Sandbox& box = *own.box;
    struct Case {
        const char* name;
        int port;
        std::string head;
    };
    const std::string part = "/buckets/" + box.bucket() + "/objects/~/uploads/0123abcd/1";
    const Case cases[] = {
        {"part", box.storage_port(),
         "PUT " + part + " HTTP/1.1\r\nHost: a\r\nContent-Length: 1048576\r\n\r\n"},
        {"form", box.storage_port(),
         "POST / HTTP/1.1\r\nHost: a\r\nContent-Type: multipart/form-data; boundary=b\r\n"
         "Content-Length: 1048576\r\n\r\n--b\r\n"},
        {"token request", box.record_port(),
         "POST " + TokenRequest(box) + " HTTP/1.1\r\nHost: a\r\nContent-Length: 1000\r\n\r\n"},
    };
    std::vector<std::unique_ptr<RawTls>> conns;
    for (const Case& c : cases) {
        conns.push_back(std::make_unique<RawTls>());
        ASSERT_TRUE(conns.back()->Open(c.port)) << c.name;
        ASSERT_TRUE(conns.back()->Send(c.head + "a few bytes, then nothing")) << c.name;
    }
    std::vector<std::thread> waits;
    std::vector<double> closed_after(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        waits.emplace_back([&, i] { closed_after[i] = SecondsUntilClosed(*conns[i], std::chrono::seconds(40)); });
    }
    for (std::thread& t : waits) t.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::printf("  silent %s body closed after %.1f s\n", cases[i].name, closed_after[i]);
        EXPECT_GE(closed_after[i], 0) << cases[i].name << ": still open after 40 s";
        EXPECT_LE(closed_after[i], 20) << cases[i].name;
    }
}

// The first head may take the head time limit from the connection's start, as a later one may
// from the end of the previous answer: a client slow to send its first request is answered.
TEST(HostileClients, FirstHeadHasTheHeadTimeLimit) {
    Options options;
    options.head_time_limit = std::chrono::seconds(3);
    OwnSandbox own(options);
    ASSERT_TRUE(own.started);
    struct Case {
        int delay_ms;
        bool answered;
    };
    const Case cases[] = {{0, true}, {1200, true}, {2000, true}, {4500, false}};
    std::vector<std::thread> clients;
    std::vector<std::string> answers(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        clients.emplace_back([&, i] {
            RawTls conn;
            if (!conn.Open(own.box->record_port())) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(cases[i].delay_ms));
            if (conn.Send("GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
                answers[i] = conn.Receive();
            }
        });
    }
    for (std::thread& t : clients) t.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const bool answered = answers[i].rfind("HTTP/1.1 404", 0) == 0;
        EXPECT_EQ(answered, cases[i].answered)
            << "head after " << cases[i].delay_ms << " ms: " << answers[i];
    }
}

// A head with too many header lines, or too many bytes, is answered 431 and its connection
// closed before the library keeps it; heads within the bounds are served.
TEST(HostileClients, HeadsBeyondTheirBoundsAreRefused) {
    OwnSandbox own(Options{});
    ASSERT_TRUE(own.started);
    auto lines = [](int count, std::size_t value_size) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            out += "X-Line-" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
        }
        return out;
    };
    struct Case {
        const char* name;
        std::string headers;  // besides Host
        bool refused;
    };
    const Case cases[] = {
        {"99 more short lines", lines(99, 1), false},
        {"100 more short lines", lines(100, 1), true},
        {"5000 short lines", lines(5000, 1), true},
        {"30 lines of 8000 bytes", lines(30, 8000), false},
        {"33 lines of 8000 bytes", lines(33, 8000), true},
    };
    for (const Case& c : cases) {
        RawTls conn;
        ASSERT_TRUE(conn.Open(own.box->record_port())) << c.name;
        conn.Send("GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers + "\r\n");
        const std::string answer = conn.Receive();
        EXPECT_EQ(answer.rfind(c.refused ? "HTTP/1.1 431" : "HTTP/1.1 404", 0), 0u)
            << c.name << ": " << answer.substr(0, 40);
        if (c.refused) {
            EXPECT_GE(SecondsUntilClosed(conn, std::chrono::seconds(10)), 0) << c.name;
        }
    }
}

// A flood of header lines as fast as a client can send them: the connection is closed after a
// bounded part of it, not kept in memory until the head time limit.
TEST(HostileClients, HeaderLineFloodIsCutEarly) {
    Options options;
    options.head_time_limit = std::chrono::seconds(60);  // only the head's bounds can end it
    OwnSandbox own(options);
    ASSERT_TRUE(own.started);
    RawTls conn;
    ASSERT_TRUE(conn.Open(own.box->record_port()));
    std::string block = "GET / HTTP/1.1\r\n";
    while (block.size() < (64 << 10)) block += "X-A: b\r\n";
    const std::size_t kFlood = 256 << 20;
    std::size_t sent = 0;
    const auto start = Clock::now();
    while (sent < kFlood && conn.Send(block)) {
        sent += block.size();
        if (block.rfind("GET", 0) == 0) block.replace(0, 16, std::string(8, ' ') + "X-B: c\r\n");
    }
    std::printf("  flood of header lines: %.1f MiB sent in %.1f s before the server hung up\n",
                static_cast<double>(sent) / (1 << 20), SecondsSince(start));
    // What the kernel buffers on both sides is sent without the server reading it.
    EXPECT_LT(sent, static_cast<std::size_t>(48 << 20));
}

// Lifetimes whose expiry the arithmetic cannot hold are refused at start, not met at the first
// initiate.
TEST(HostileClients, UploadLifetimeOutOfRangeIsRefusedAtStart) {
    TempDir dir;
    struct Case {
        std::int64_t lifetime;
        bool starts;
    };
    const Case cases[] = {
        {0, false},
        {-1, false},
        {kMaxUploadLifetime + 1, false},
        {std::numeric_limits<std::int64_t>::max(), false},
        {std::numeric_limits<std::int64_t>::min(), false},
        {1, true},
        {kMaxUploadLifetime, true},
    };
    for (const Case& c : cases) {
        Options options;
        options.data_dir = (dir.path() / "sandbox").string();
        options.upload_lifetime_s = c.lifetime;
        Sandbox box(options);
        std::string err;
        ASSERT_EQ(box.Start(&err), c.starts) << c.lifetime << ": " << err;
        if (!c.starts) {
            EXPECT_FALSE(err.empty());
            continue;
        }
        const std::int64_t before = std::time(nullptr);
        auto res = support::Client(box.storage_port(), box.ca_file())
                       ->Post(("/buckets/" + box.bucket() + "/objects/~/uploads").c_str(),
                              {{"Authorization", "UpToken " + box.IssueToken(box.bucket(), before + 600)}},
                              "", "application/octet-stream");
        ASSERT_TRUE(res) << c.lifetime;
        ASSERT_EQ(res->status, 200) << c.lifetime << ": " << res->body;
        const auto expire_at = nlohmann::json::parse(res->body).value("expireAt", std::int64_t{0});
        EXPECT_GE(expire_at, before + c.lifetime);
        EXPECT_LE(expire_at, std::time(nullptr) + c.lifetime);
    }
}

// Open uploads are bounded in number and in bytes for the whole sandbox, answered 573 beyond
// either bound as the service answers a client that asks for more than it grants; expired
// uploads give their room back.
TEST(HostileClients, OpenUploadsAreBoundedAndExpiredOnesReclaimed) {
    Options options;
    options.max_open_uploads = 3;
    options.open_upload_bytes_limit = 3 << 20;
    options.upload_lifetime_s = 2;
    OwnSandbox own(options);
    ASSERT_TRUE(own.started);
    Sandbox& box = *own.box;
    const httplib::Headers auth = {
        {"Authorization", "UpToken " + box.IssueToken(box.bucket(), std::time(nullptr) + 600)}};
    const std::string uploads = "/buckets/" + box.bucket() + "/objects/~/uploads";
    auto client = [&] { return support::Client(box.storage_port(), box.ca_file()); };
    auto initiate = [&](std::string* id) {
        auto res = client()->Post(uploads.c_str(), auth, "", "application/octet-stream");
        if (!res) return -1;
        if (id != nullptr) *id = nlohmann::json::parse(res->body, nullptr, false).value("uploadId", "");
        return res->status;
    };
    auto put = [&](const std::string& id, int number, std::size_t size) {
        auto res = client()->Put((uploads + "/" + id + "/" + std::to_string(number)).c_str(), auth,
                                 std::string(size, 'p'), "application/octet-stream");
        return res ? res->status : -1;
    };
    auto folders = [&] {
        int n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(
                 std::filesystem::path(box.data_dir()) / "objects" / ".uploads")) {
            ++n;
        }
        return n;
    };

    std::string first;
    struct Step {
        const char* name;
        std::function<int()> run;
        int status;
    };
    const Step steps[] = {
        {"first initiate", [&] { return initiate(&first); }, 200},
        {"second initiate", [&] { return initiate(nullptr); }, 200},
        {"third initiate", [&] { return initiate(nullptr); }, 200},
        {"initiate beyond the open bound", [&] { return initiate(nullptr); }, 573},
        {"a part within the bytes bound", [&] { return put(first, 1, 2 << 20); }, 200},
        {"a part beyond the bytes bound", [&] { return put(first, 2, 2 << 20); }, 573},
        // Both are on the disk while the new one arrives.
        {"a smaller part in the place of the first", [&] { return put(first, 1, 1 << 20); },
         200},
    };
    for (const Step& step : steps) EXPECT_EQ(step.run(), step.status) << step.name;
    EXPECT_EQ(box.OpenUploads(), 3);
    EXPECT_EQ(folders(), 3);

    // Once they expire, the next initiate removes them and their parts.
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    std::string fresh;
    EXPECT_EQ(initiate(&fresh), 200) << "expired uploads still counted";
    EXPECT_EQ(box.OpenUploads(), 1);
    EXPECT_EQ(folders(), 1);
    EXPECT_EQ(put(fresh, 1, 3 << 20), 200) << "expired parts' bytes still counted";
}

// The first half of a ClientHello: what a client that never finishes its handshake sends.
std::string HalfClientHello() {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          &SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out);  // the SSL object owns both
    EXPECT_NE(SSL_connect(ssl.get()), 1);  // waits for the server, its hello written
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    EXPECT_GT(size, 2);
    return std::string(data, static_cast<std::size_t>(size / 2));
}

// Connections that never finish their handshake are closed once their time is over, counted from
// their acceptance, while every worker is taken; meanwhile another client shakes hands and sends
// its request, which is served as soon as a worker is free. (A connection waited for a worker
// before its handshake began, and its time began only then: N such clients held everyone else
// back by N / workers times the head time limit.)
TEST(HostileClients, UnfinishedHandshakesAreClosedWithoutAWorker) {
    Options options;
    options.max_connections = 1;
    options.head_time_limit = std::chrono::seconds(1);
    OwnSandbox own(options);
    ASSERT_TRUE(own.started);
    Sandbox& box = *own.box;

    // The only worker of the record port stays with this request until its client hangs up.
    RecordFault stall;
    stall.enabled = true;
    stall.delay = std::chrono::hours(1);
    stall.times = 1;
    box.SetRecordFault(stall);
    auto holder = std::make_unique<RawTls>();
    ASSERT_TRUE(holder->Open(box.record_port()));
    ASSERT_TRUE(holder->Send("GET /held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(support::Eventually([&] { return box.RecordRequests().size() == 1; }));

    const std::string half = HalfClientHello();
    std::vector<int> stale;
    for (int i = 0; i < 20; ++i) {
        stale.push_back(ConnectTcp(box.record_port()));
        ASSERT_GE(stale.back(), 0);
        ASSERT_EQ(::send(stale.back(), half.data(), half.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(half.size()));
    }
    EXPECT_TRUE(support::Eventually([&] {
        return std::all_of(stale.begin(), stale.end(), [](int fd) { return ClosedByPeer(fd); });
    })) << "unfinished handshakes kept while every worker is taken";

    RawTls client;
    ASSERT_TRUE(client.Open(box.record_port(), std::chrono::seconds(10)))
        << "no handshake while every worker is taken";
    ASSERT_TRUE(client.Send("GET /after HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    holder.reset();  // the worker is free
    const std::string answer = client.Receive(std::chrono::seconds(20));
    EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << answer;
    for (int fd : stale) ::close(fd);
}

// The length of the kernel's queue of connections not yet accepted on 127.0.0.1:port (what
// `ss -lt` shows as Send-Q); -1 when it cannot be told.
int ListenBacklog(int port) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return -1;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = 1u << TCP_LISTEN;
    int backlog = -1;
    bool done = ::send(fd, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask);
    while (!done) {
        alignas(nlmsghdr) char buf[16384];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<unsigned>(n));
             h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (ntohs(socket->id.idiag_sport) == port) {
                backlog = static_cast<int>(socket->idiag_wqueue);  // for a listener: its queue
            }
        }
    }
    ::close(fd);
    return backlog;
}

// A burst of clients finds room in the kernel's queue (the library's 5 sent the rest into SYN
// retries of a second and more), and the sandbox may hold as many descriptors as the system lets
// it: thousands of waiting connections need one each.
TEST(HostileClients, BurstsFindRoomToWait) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    rlimit during{};
    {
        OwnSandbox own(Options{});
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &during), 0);
        ASSERT_TRUE(own.started);
        for (int port : {own.box->record_port(), own.box->storage_port()}) {
            EXPECT_GE(ListenBacklog(port), 128) << "port " << port;
        }
    }
    EXPECT_EQ(during.rlim_cur, before.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

// The form of a chunked upload: token, key, then the file.
std::string ChunkedForm(const std::string& token, const std::string& key,
                        const std::string& content) {
    auto field = [](const std::string& name, const std::string& value) {
        return "--zvb\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
               value + "\r\n";
    };
    return field("token", token) + field("key", key) +
           "--zvb\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.bin\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n" +
           content + "\r\n--zvb--\r\n";
}

// A chunked form is framed by the sandbox itself: chunks of any size are one body. The library's
// reader handed each chunk to its multipart parser, which refused chunks of 1 to 8 bytes.
TEST(ChunkedForms, EveryChunkSizeIsAccepted) {
    OwnSandbox own(Options{});
    ASSERT_TRUE(own.started);
    Sandbox& box = *own.box;
    const std::string token = box.IssueToken(box.bucket(), std::time(nullptr) + 600);
    for (std::size_t chunk : {1, 2, 3, 4, 5, 6, 7, 8, 16, 4096}) {
        const std::string key = "chunks of " + std::to_string(chunk);
        const std::string content = "content sent in chunks of " + std::to_string(chunk) +
                                    " bytes\r\n--zv not a boundary";
        const std::string body = ChunkedForm(token, key, content);
        auto res = support::Client(box.storage_port(), box.ca_file())
                       ->Post(
                           "/",
                           [&](std::size_t offset, httplib::DataSink& sink) {
                               if (offset < body.size()) {
                                   sink.write(body.data() + offset,
                                              std::min(chunk, body.size() - offset));
                               } else {
                                   sink.done();
                               }
                               return true;
                           },
                           "multipart/form-data; boundary=zvb");
        ASSERT_TRUE(res) << key << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200) << key << ": " << res->body;
        std::string stored;
        EXPECT_TRUE(box.ReadObject(key, &stored) && stored == content) << key;
    }
}

// A chunked form refused part-way (a field over 64 KiB) ends its connection: the chunks after the
// refusal are never read as a request of their own. One of them holds a whole initiate, placed
// right after the chunk that is refused; it was answered 200 with an upload id.
TEST(ChunkedForms, ABodyRefusedPartWayEndsItsConnection) {
    OwnSandbox own(Options{});
    ASSERT_TRUE(own.started);
    Sandbox& box = *own.box;
    const std::string token = box.IssueToken(box.bucket(), std::time(nullptr) + 600);
    auto chunk = [](const std::string& data) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return size + data + "\r\n";
    };
    const std::string hidden = "POST /buckets/" + box.bucket() +
                               "/objects/~/uploads HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Authorization: UpToken " + token +
                               "\r\nContent-Length: 0\r\n\r\n";
    std::vector<std::string> chunks = {
        chunk("--zvb\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n")};
    for (int i = 0; i < 17; ++i) chunks.push_back(chunk(std::string(4096, 't')));  // 68 KiB
    chunks.push_back(chunk(hidden));
    for (int i = 0; i < 2; ++i) chunks.push_back(chunk(std::string(1024, 't')));  // 70 KiB
    chunks.push_back(chunk("\r\n--zvb--\r\n") + "0\r\n\r\n");

    RawTls conn;
    ASSERT_TRUE(conn.Open(box.storage_port(), std::chrono::seconds(10)));
    ASSERT_TRUE(conn.Send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Type: multipart/form-data; boundary=zvb\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n"));
    // Chunk by chunk, as a client writes them; the server may hang up before the last.
    for (const std::string& c : chunks) {
        if (!conn.Send(c)) break;
    }
    const std::string answers = conn.Receive(std::chrono::seconds(10), true);
    EXPECT_EQ(answers.rfind("HTTP/1.1 400", 0), 0u) << answers.substr(0, 200);
    std::size_t count = 0;
    for (std::size_t at = 0; (at = answers.find("HTTP/1.1 ", at)) != std::string::npos; ++at) {
        ++count;
    }
    EXPECT_EQ(count, 1u) << answers;
    EXPECT_TRUE(support::Eventually([&] { return conn.ClosedByPeer(); }));
    EXPECT_EQ(box.OpenUploads(), 0);
    EXPECT_TRUE(box.MultipartRequests().empty());
}

// The chunked coding itself, fed whole and a byte at a time: valid codings give their body and
// stop exactly at its end; broken ones are refused.
TEST(ChunkedForms, CodingsAreReadExactlyOrRefused) {
    struct Case {
        const char* name;
        std::string coded;
        bool valid;
        std::string body;
    };
    const Case cases[] = {
        {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", true, "abcde"},
        {"upper-case hex, leading zeros", "00A\r\n0123456789\r\n000\r\n\r\n", true,
         "0123456789"},
        {"extensions and trailer fields",
         "3;name=value\r\nabc\r\n0;last\r\nX-Trailer: 1\r\nX-Other: 2\r\n\r\n", true, "abc"},
        {"no chunk but the last", "0\r\n\r\n", true, ""},
        {"no size", "\r\nabc\r\n0\r\n\r\n", false, ""},
        {"a size that is not hex", "g\r\nabc\r\n0\r\n\r\n", false, ""},
        {"0x before the size", "0x3\r\nabc\r\n0\r\n\r\n", false, ""},
        {"more data than the size", "3\r\nabcd\r\n0\r\n\r\n", false, ""},
        {"lines ending in LF alone", "3\nabc\n0\n\n", false, ""},
        {"a size beyond 64 bits", "10000000000000000\r\n", false, ""},
        {"a size line over 4 KiB", "1;" + std::string(5000, 'x') + "\r\na\r\n0\r\n\r\n", false,
         ""},
        {"trailer fields over 16 KiB",
         "0\r\nX-Big: " + std::string(17 << 10, 'b') + "\r\n\r\n", false, ""},
        {"no LF after the last line", "0\r\n\r\r", false, ""},
    };
    const std::string next = "GET / HTTP/1.1\r\n";  // what follows belongs to the next request
    for (const Case& c : cases) {
        for (std::size_t piece : {c.coded.size() + next.size(), std::size_t{1}}) {
            ChunkedBody coding;
            const std::string input = c.coded + next;
            std::string body;
            std::size_t taken = 0;
            char out[7];  // small, so that chunks are given in several pieces
            while (taken < input.size() && !coding.done() && !coding.malformed()) {
                const std::size_t size = std::min(piece, input.size() - taken);
                std::size_t at = 0;
                while (at < size && !coding.done() && !coding.malformed()) {
                    std::size_t used = 0;
                    const std::size_t n =
                        coding.Decode(input.data() + taken + at, size - at, out, sizeof out, &used);
                    body.append(out, n);
                    at += used;
                }
                taken += at;
            }
            EXPECT_EQ(coding.done(), c.valid) << c.name << ", pieces of " << piece;
            EXPECT_EQ(coding.malformed(), !c.valid) << c.name << ", pieces of " << piece;
            if (c.valid) {
                EXPECT_EQ(body, c.body) << c.name << ", pieces of " << piece;
                EXPECT_EQ(taken, c.coded.size()) << c.name << ", pieces of " << piece;
            }
        }
    }
}

}  // namespace
}  // namespace sandbox
