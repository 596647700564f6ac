// Uploads on threads of their own sharing one budget of connections and one cap on the rate,
// against the sandbox; the requests in flight at once are counted by a peer of the test's own
// standing between the clients and the sandbox.
#include "platform/qiniu/budget.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/qiniu/client_test_support.h"
#include "platform/qiniu/qiniu.h"
#include "tests/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using zolvane_test::Content;
using zolvane_test::kMiB;

// A storage peer that hands every request on to the sandbox and keeps when it began (its head
// read) and when its answer was ready. Each such span lies within the time the client had the
// request in flight, so the most spans open at once is never more than the client sent at once;
// with the sandbox holding every answer, it is what the client sent.
class CountingPeer {
public:
    explicit CountingPeer(const sandbox::Sandbox& box) : box_(box), peer_(box) {
        // Every connection the clients keep open holds a thread of the server's.
        peer_.server().new_task_queue = [] { return new httplib::ThreadPool(96); };
        auto forward = [this](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& read) { Forward(req, res, read); };
        peer_.server().Post(".*", forward);
        peer_.server().Put(".*", forward);
        peer_.Start();
    }
    bool ok() const { return peer_.ok(); }
    std::string url() const { return peer_.url(); }

    struct Span {
        std::string method;
        std::string path;
        Clock::time_point from;
        Clock::time_point to;
    };
    std::vector<Span> spans() {
        const std::lock_guard<std::mutex> hold(lock_);
        return spans_;
    }
    // The most requests whose spans were open at the same moment.
    int Most() {
        std::vector<std::pair<Clock::time_point, int>> events;
        for (const Span& span : spans()) {
            events.emplace_back(span.from, 1);
            events.emplace_back(span.to, -1);
        }
        // An end at the very moment of a beginning comes first: they did not overlap.
        std::sort(events.begin(), events.end());
        int open = 0;
        int most = 0;
        for (const auto& [when, change] : events) most = std::max(most, open += change);
        return most;
    }
    // Waits until a request whose path ends with `tail` has begun; false after 30 s.
    bool AwaitBegun(const std::string& method, const std::string& tail) {
        std::unique_lock<std::mutex> hold(lock_);
        return begun_.wait_for(hold, std::chrono::seconds(30), [&] {
            return std::any_of(open_.begin(), open_.end(), [&](const Span& s) {
                return s.method == method && s.path.size() >= tail.size() &&
                       s.path.compare(s.path.size() - tail.size(), tail.size(), tail) == 0;
            });
        });
    }

private:
    void Forward(const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& read) {
        Span span{req.method, req.target, Clock::now(), {}};
        {
            const std::lock_guard<std::mutex> hold(lock_);
            open_.push_back(span);
        }
        begun_.notify_all();
        std::string body;
        std::string type = req.get_header_value("Content-Type");
        if (req.is_multipart_form_data()) {
            // The server parses a form as it reads it, so the form is put together again.
            std::vector<std::pair<std::string, std::string>> fields;  // heading, content
            read(
                [&](const httplib::MultipartFormData& field) {
                    std::string heading =
                        "Content-Disposition: form-data; name=\"" + field.name + "\"";
                    if (!field.filename.empty()) heading += "; filename=\"" + field.filename + "\"";
                    fields.emplace_back(heading, "");
                    return true;
                },
                [&](const char* data, std::size_t length) {
                    fields.back().second.append(data, length);
                    return true;
                });
            const std::string boundary = "counting-peer-boundary";
            for (const auto& [heading, content] : fields) {
                body += "--" + boundary + "\r\n" + heading + "\r\n\r\n" + content + "\r\n";
            }
            body += "--" + boundary + "--\r\n";
            type = "multipart/form-data; boundary=" + boundary;
        } else {
            read([&](const char* data, std::size_t length) {
                body.append(data, length);
                return true;
            });
        }
        httplib::SSLClient to("127.0.0.1", box_.storage_port());
        to.set_ca_cert_path(box_.ca_file().c_str());
        to.enable_server_certificate_verification(true);
        to.set_read_timeout(60, 0);
        httplib::Headers headers;
        for (const char* name : {"Authorization", "Content-MD5"}) {
            if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
        }
        if (type.empty()) type = "application/octet-stream";
        httplib::Result answer = req.method == "PUT"
                                     ? to.Put(req.target.c_str(), headers, body, type.c_str())
                                     : to.Post(req.target.c_str(), headers, body, type.c_str());
        if (answer) {
            res.status = answer->status;
            res.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
        } else {
            res.status = 502;
        }
        span.to = Clock::now();
        const std::lock_guard<std::mutex> hold(lock_);
        spans_.push_back(span);
        open_.erase(std::find_if(open_.begin(), open_.end(), [&](const Span& s) {
            return s.from == span.from && s.path == span.path;
        }));
    }

    const sandbox::Sandbox& box_;
    std::mutex lock_;
    std::condition_variable begun_;
    std::vector<Span> open_;
    std::vector<Span> spans_;
    qiniu_test::TlsPeer peer_;  // last: it stops before what its handler uses goes
};

struct BudgetPtr {
    explicit BudgetPtr(int connections, std::int64_t rate = 0)
        : budget(Qiniu_Budget_New(connections, rate)) {}
    ~BudgetPtr() { Qiniu_Budget_Free(budget); }
    Qiniu_Budget* budget;
};

// One upload on a thread and a client of its own, as a program sending many files makes them.
struct Job {
    Job(bool resumable_, std::string key_, std::string path_)
        : resumable(resumable_), key(std::move(key_)), path(std::move(path_)) {}
    bool resumable = false;
    std::string key;
    std::string path;
    std::string records;  // the folder of resume records; empty: the suite's
    int code = 0;
    std::string message;
    Clock::time_point ended{};
};

class BudgetTest : public qiniu_test::ClientSuite {
protected:
    static void Far(std::chrono::milliseconds latency) {
        sandbox::StorageFault far;
        far.enabled = true;
        far.latency = latency;
        server().SetStorageFault(far);
    }

    // Runs the job to its end with its own client pointed at host (empty: the sandbox).
    void Upload(Job* job, const std::string& host, Qiniu_Budget* budget,
                const std::atomic<int>* cancel = nullptr, std::int64_t own_rate = 0) {
        Qiniu_Client client;
        const bool pointed = qiniu_test::InitClientFor(&client, server()) &&
                             (host.empty() || Qiniu_Client_SetUpHost(&client, host.c_str()));
        if (!pointed) {
            job->code = 0;
            job->message = "the client could not be set up";
            Qiniu_Client_Cleanup(&client);
            return;
        }
        const std::string token = Token();
        Qiniu_Io_PutRet ret{};
        Qiniu_Error err{};
        if (job->resumable) {
            Qiniu_Rio_PutExtra extra{};
            extra.recordDir = job->records.empty() ? records_.c_str() : job->records.c_str();
            extra.budget = budget;
            extra.cancel = cancel;
            extra.bytesPerSecond = own_rate;
            err = Qiniu_Rio_PutFile(&client, &ret, token.c_str(), job->key.c_str(),
                                    job->path.c_str(), &extra);
        } else {
            Qiniu_Io_PutExtra extra{};
            extra.budget = budget;
            extra.cancel = cancel;
            extra.bytesPerSecond = own_rate;
            err = Qiniu_Io_PutFile(&client, &ret, token.c_str(), job->key.c_str(),
                                   job->path.c_str(), &extra);
        }
        job->code = err.code;
        job->message = err.message != nullptr ? err.message : "";
        job->ended = Clock::now();
        Qiniu_Client_Cleanup(&client);
    }

    // Runs every job on a thread of its own, all at once; false when they did not all end
    // within the bound, after which they are cancelled (and waited for).
    bool RunAll(std::vector<Job>* jobs, const std::string& host, Qiniu_Budget* budget,
                std::chrono::seconds bound = std::chrono::seconds(60), std::int64_t own_rate = 0) {
        std::atomic<int> cancel{0};
        std::vector<std::future<void>> running;
        for (Job& job : *jobs) {
            running.push_back(std::async(
                std::launch::async, [&, j = &job] { Upload(j, host, budget, &cancel, own_rate); }));
        }
        const Clock::time_point deadline = Clock::now() + bound;
        bool ended = true;
        for (auto& one : running) {
            ended = ended && one.wait_until(deadline) == std::future_status::ready;
        }
        if (!ended) cancel = 1;
        for (auto& one : running) one.wait();
        return ended;
    }

    std::string records_ = (SuiteDir() / "records").string();
};

TEST(BudgetNewTest, ConnectionsAndCapInRange) {
    const struct {
        int connections;
        std::int64_t rate;
        bool made;
        int limit;
    } cases[] = {
        {1, 0, true, 1},
        {QINIU_RIO_MAX_PARTS_IN_FLIGHT, 0, true, QINIU_RIO_MAX_PARTS_IN_FLIGHT},
        {0, 0, false, 0},
        {-1, 0, false, 0},
        {QINIU_RIO_MAX_PARTS_IN_FLIGHT + 1, 0, false, 0},
        {4, -1, false, 0},
        {4, 4 << 20, true, 4},
        // Each connection in flight keeps at least 64 KiB/s of the cap.
        {4, 128 << 10, true, 2},
        {4, 1, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.connections << " connections, " << c.rate << " B/s");
        BudgetPtr made(c.connections, c.rate);
        ASSERT_EQ(made.budget != nullptr, c.made);
        if (made.budget == nullptr) continue;
        EXPECT_EQ(made.budget->limit(), c.limit);
        EXPECT_EQ(made.budget->rate() != nullptr, c.rate > 0);
    }
}

// A connection that comes free goes to the upload waiting for its first, not to a running
// upload's further part, and waiters are served in the order they came.
TEST(BudgetLineTest, FirstConnectionsComeBeforeFurtherOnesInOrder) {
    BudgetPtr made(2);
    ASSERT_NE(made.budget, nullptr);
    Qiniu_Budget& budget = *made.budget;
    ASSERT_TRUE(budget.TakeFirst(nullptr));
    ASSERT_TRUE(budget.TakeMore());
    EXPECT_FALSE(budget.TakeMore());  // both in use
    std::mutex lock;
    std::vector<int> served;
    auto wait = [&](int who) {
        const bool taken = budget.TakeFirst(nullptr);
        const std::lock_guard<std::mutex> hold(lock);
        served.push_back(taken ? who : -who);
    };
    std::thread first(wait, 1);
    while (budget.Waiting() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread second(wait, 2);
    while (budget.Waiting() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    budget.Give();
    // Free now, but promised to the first in line.
    EXPECT_FALSE(budget.TakeMore());
    budget.Give();
    first.join();
    second.join();
    EXPECT_EQ(served, (std::vector<int>{1, 2}));
    EXPECT_FALSE(budget.TakeMore());
    budget.Give();
    budget.Give();
    EXPECT_TRUE(budget.TakeMore());
    budget.Give();
}

// Form uploads and resumable ones of three parts each, on threads of their own with every
// request held 100 ms by the service: never more requests in flight at once than the budget's
// connections, and with work enough waiting, exactly that many.
TEST_F(BudgetTest, RequestsInFlightNeverExceedTheConnections) {
    const std::string large = WriteFile("budget-large.bin", Content(3 * 4 * kMiB, 41));
    const std::string small = WriteFile("budget-small.bin", Content(64 << 10, 42));
    Far(std::chrono::milliseconds(100));
    for (int connections : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << connections << " connections");
        CountingPeer peer(server());
        ASSERT_TRUE(peer.ok());
        BudgetPtr made(connections);
        ASSERT_NE(made.budget, nullptr);
        std::vector<Job> jobs;
        for (int i = 0; i < 2; ++i) {
            jobs.push_back(Job{true, "budget/large-" + std::to_string(i), large});
        }
        for (int i = 0; i < 4; ++i) {
            jobs.push_back(Job{false, "budget/small-" + std::to_string(i), small});
        }
        ASSERT_TRUE(RunAll(&jobs, peer.url(), made.budget));
        for (const Job& job : jobs) EXPECT_EQ(job.code, 200) << job.key << ": " << job.message;
        // Two resumable uploads of five requests each and four form uploads.
        EXPECT_EQ(peer.spans().size(), 14u);
        EXPECT_EQ(peer.Most(), connections);
    }
}

// An upload waiting for its first connection gets the next one that comes free, before a
// running upload's further part: one large file does not hold a small one back.
TEST_F(BudgetTest, FirstConnectionGoesBeforeFurtherParts) {
    const std::string large = WriteFile("budget-first-large.bin", Content(5 * 4 * kMiB, 43));
    const std::string small = WriteFile("budget-first-small.bin", Content(16 << 10, 44));
    Far(std::chrono::milliseconds(100));
    CountingPeer peer(server());
    ASSERT_TRUE(peer.ok());
    BudgetPtr made(2);
    ASSERT_NE(made.budget, nullptr);
    Job big{true, "budget/first-large", large};
    // No record is written in a folder others can write: writing one after each part would give
    // the waiting upload time to take the connection first even if the large one could retake it.
    big.records = (SuiteDir() / "records-anyone").string();
    std::filesystem::create_directories(big.records);
    ASSERT_EQ(::chmod(big.records.c_str(), 0777), 0);
    Job little{false, "budget/first-small", small};
    std::atomic<int> cancel{0};
    std::thread running([&] { Upload(&big, peer.url(), made.budget, &cancel); });
    // The large file's parts hold both connections by now.
    const bool begun = peer.AwaitBegun("PUT", "/1") && peer.AwaitBegun("PUT", "/2");
    if (begun) Upload(&little, peer.url(), made.budget);
    if (!begun) cancel = 1;
    running.join();
    ASSERT_TRUE(begun);
    EXPECT_EQ(big.code, 200) << big.message;
    EXPECT_EQ(little.code, 200) << little.message;
    // The small file was stored while the large one still had parts to send.
    Clock::time_point last_part{};
    for (const auto& span : peer.spans()) {
        if (span.method == "PUT") last_part = std::max(last_part, span.from);
    }
    EXPECT_LT(little.ended, last_part);
    EXPECT_EQ(peer.Most(), 2);
}

// Eight resumable uploads over two connections, each asking for four parts at once: all end,
// since none waits for more connections while holding one.
TEST_F(BudgetTest, ManyResumableUploadsOverFewConnectionsAllEnd) {
    const std::string file = WriteFile("budget-many.bin", Content(2 * 4 * kMiB, 45));
    Far(std::chrono::milliseconds(20));
    CountingPeer peer(server());
    ASSERT_TRUE(peer.ok());
    BudgetPtr made(2);
    ASSERT_NE(made.budget, nullptr);
    std::vector<Job> jobs;
    for (int i = 0; i < 8; ++i) jobs.push_back(Job{true, "budget/many-" + std::to_string(i), file});
    ASSERT_TRUE(RunAll(&jobs, peer.url(), made.budget)) << "the uploads did not end";
    for (const Job& job : jobs) EXPECT_EQ(job.code, 200) << job.key << ": " << job.message;
    EXPECT_EQ(peer.spans().size(), 8u * 4u);
    EXPECT_EQ(peer.Most(), 2);
}

// Two uploads, a form upload and a resumable one, under one cap of 4 MiB/s for both: together
// they keep to it, although each was also given the same cap of its own. The figure is printed;
// only a generous bound is asserted, since a slower machine only makes the run longer.
TEST_F(BudgetTest, OneCapForEveryUploadOfTheBudget) {
    constexpr std::int64_t kCap = 4 << 20;
    const std::string form = WriteFile("budget-capped-form.bin", Content(6 * kMiB, 46));
    const std::string parts = WriteFile("budget-capped-parts.bin", Content(2 * 4 * kMiB, 47));
    BudgetPtr made(4, kCap);
    ASSERT_NE(made.budget, nullptr);
    std::vector<Job> jobs = {Job{false, "budget/capped-form", form},
                             Job{true, "budget/capped-parts", parts}};
    const Clock::time_point from = Clock::now();
    ASSERT_TRUE(RunAll(&jobs, "", made.budget, std::chrono::seconds(60), kCap));
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    for (const Job& job : jobs) EXPECT_EQ(job.code, 200) << job.key << ": " << job.message;
    const double bytes = 14.0 * kMiB;
    const double ratio = bytes / seconds / kCap;
    std::printf("two uploads under one cap of 4 MiB/s: %.1f MiB in %.2f s, %.2fx the cap\n",
                bytes / kMiB, seconds, ratio);
    EXPECT_LT(ratio, 1.3);
}

// A cancel ends an upload waiting for a connection within two seconds, without a request.
TEST_F(BudgetTest, CancelEndsTheWaitForAConnection) {
    const std::string file = WriteFile("budget-cancel.bin", Content(5 * kMiB, 48));
    BudgetPtr made(1);
    ASSERT_NE(made.budget, nullptr);
    for (bool resumable : {false, true}) {
        SCOPED_TRACE(resumable ? "resumable" : "form");
        // Another upload holds the only connection.
        ASSERT_TRUE(made.budget->TakeFirst(nullptr));
        const int before = server().StorageRequestCount();
        Job job{resumable, "budget/cancelled", file};
        std::atomic<int> cancel{0};
        auto running =
            std::async(std::launch::async, [&] { Upload(&job, "", made.budget, &cancel); });
        // Long enough for the upload to be waiting; its waiting is what is measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Clock::time_point cancelled = Clock::now();
        cancel = 1;
        const bool ended = running.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        // A wait that ignores the cancel ends once the connection is free.
        made.budget->Give();
        running.wait();
        EXPECT_TRUE(ended);
        EXPECT_LT(job.ended - cancelled, std::chrono::seconds(2));
        EXPECT_EQ(job.code, Qiniu_Err_Cancelled) << job.message;
        if (ended) {
            EXPECT_EQ(server().StorageRequestCount(), before);
        }
    }
}

}  // namespace
