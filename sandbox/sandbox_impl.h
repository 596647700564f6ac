// Inside of Sandbox, shared by its files (sandbox.cpp, record_endpoint.cpp, storage_endpoint.cpp).
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sandbox/connection_guard.h"
#include "sandbox/object_store.h"
#include "sandbox/request_log.h"
#include "sandbox/sandbox.h"
#include "sandbox/secrets.h"

namespace sandbox {

struct Sandbox::Impl {
    explicit Impl(Options o);

    Options options;
    std::filesystem::path dir;
    ObjectStore store;
    Secrets secrets;  // set by Start

    // Outlives the servers: their connections tell it when they end.
    ConnectionGuard guard;
    std::unique_ptr<httplib::SSLServer> record_server;
    std::unique_ptr<httplib::SSLServer> storage_server;
    std::thread record_thread;
    std::thread storage_thread;
    int record_port = 0;
    int storage_port = 0;

    mutable std::mutex mutex;  // guards what follows
    std::condition_variable wake;
    bool started = false;
    bool stopping = false;
    RecordFault record_fault;
    int record_fault_used = 0;
    StorageFault storage_fault;
    int storage_fault_used = 0;
    RequestLog<SeenRequest> seen_requests;
    RequestLog<SeenUpload> seen_uploads;
    int storage_requests = 0;

    enum class PauseEnd { kElapsed, kStopping, kPeerGone };
    // Waits for `delay`, ending early when the sandbox stops or the client hangs up.
    PauseEnd Pause(std::chrono::milliseconds delay, const httplib::Request& req);
    bool Stopping() const;

    std::optional<RecordFault> TakeRecordFault();
    std::optional<StorageFault> TakeStorageFault();
    void Remember(SeenRequest seen);
    void Remember(SeenUpload seen);

    // reader: null for methods whose body the library does not read (GET, OPTIONS).
    void HandleRecord(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader* reader);
    void HandleUpload(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader);
    void HandleStorageOther(const httplib::Request& req, httplib::Response& res);
};

// Closes the request's connection at once, so that the client gets no answer at all: whatever
// the library writes afterwards goes nowhere.
void DropConnection(const httplib::Request& req, httplib::Response& res);

// Request headers as the client sent them, names in lower case (without the ones the library
// adds for the peer's and our address), up to kKeptHeaderBytes.
constexpr std::size_t kKeptHeaderBytes = 64 * 1024;
std::multimap<std::string, std::string> ClientHeaders(const httplib::Request& req);

}  // namespace sandbox
