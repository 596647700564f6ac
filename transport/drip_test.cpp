// A hostile peer that answers at once and then drips its body a byte a second: every
// no-progress bound is met, so only the bound on a whole attempt ends the wait.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "tests/test_support.h"
#include "transport/https_data.h"

namespace {

using namespace std::chrono_literals;

// Serves every POST on 127.0.0.1 over TLS with the sandbox's server certificate, writing the
// body one byte per second in chunks of its own.
class DripServer {
public:
    DripServer(const std::string& dataDir, std::string body)
        : server_((dataDir + "/server.pem").c_str(), (dataDir + "/server-key.pem").c_str()),
          body_(std::move(body)) {
        server_.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++requests_;
            res.set_chunked_content_provider("application/json",
                                             [this](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= body_.size()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 if (!Pause(1s)) return false;
                                                 return sink.write(body_.data() + offset, 1);
                                             });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 5000 && port_ > 0 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ~DripServer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    DripServer(const DripServer&) = delete;
    DripServer& operator=(const DripServer&) = delete;

    bool ok() const { return server_.is_valid() && port_ > 0; }
    int port() const { return port_; }
    int requests() const { return requests_; }

private:
    // False when the server is stopping.
    bool Pause(std::chrono::milliseconds length) {
        std::unique_lock<std::mutex> lock(mutex_);
        return !wake_.wait_for(lock, length, [this] { return stopping_; });
    }

    httplib::SSLServer server_;
    std::string body_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

TEST(DripTest, ThreeAttemptsEndWithinTheirBoundsWhateverThePeerDoes) {
    zolvane_test::RunningSandbox box = zolvane_test::StartSandbox();
    ASSERT_TRUE(box.server);
    zolvane_test::HermeticSettings settings(box.server->ca_file());
    // 44 bytes, as a record server's token reply might be.
    DripServer drip(box.server->data_dir(), R"({"code":0,"data":{"token":"t0123456789ab"}})");
    ASSERT_TRUE(drip.ok());

    CHttpsData data(zolvane_test::RecordUrl(drip.port(), "/record/api/upload-file/getUploadToken"),
                    L"{}");
    data.SetCaFile(box.server->ca_file());
    std::string response = "left over";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(data.Post(response), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("[ figures  ] dripping server: Post gave 0 after %.2f s\n",
                std::chrono::duration<double>(elapsed).count());
    EXPECT_EQ(response, "");
    EXPECT_EQ(drip.requests(), 3);
    EXPECT_EQ(data.GetLastError().rfind("timed out after 3 attempts: ", 0), 0u)
        << data.GetLastError();
    // Each attempt may last 2 + 1.5 + 1.5 s; generous, as the machine may be busy.
    EXPECT_LT(elapsed, 25s);
}

}  // namespace
