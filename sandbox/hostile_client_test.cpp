// Clients that try to wear the sandbox down: heads dripped a byte at a time, and floods of large
// requests that the endpoints refuse.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <thread>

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

    // Connects and shakes hands, giving up on the handshake after half a second (a server with
    // every worker taken never answers it). The TCP connection stays open either way.
    bool Open(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (ctx_ == nullptr || fd_ < 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            return false;
        }
        timeval tv{0, 500000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssl_ = SSL_new(ctx_);
        open_ = ssl_ != nullptr && SSL_set_fd(ssl_, fd_) == 1 && SSL_connect(ssl_) == 1;
        return open_;
    }

    bool Send(const std::string& bytes) {
        return open_ && SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
                            static_cast<int>(bytes.size());
    }

    // True once the server has hung up on us.
    bool ClosedByPeer() const {
        pollfd p{fd_, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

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

}  // namespace
}  // namespace sandbox
