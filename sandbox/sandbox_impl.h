// Inside of Sandbox, shared by its files (sandbox.cpp, record_endpoint.cpp, storage_endpoint.cpp).
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "sandbox/multipart_uploads.h"
#include "sandbox/object_store.h"
#include "sandbox/request_log.h"
#include "sandbox/sandbox.h"
#include "sandbox/secrets.h"
#include "sandbox/storage_token.h"
#include "sandbox/tls_server.h"

namespace sandbox {

struct Sandbox::Impl {
    explicit Impl(Options o);

    Options options;
    std::filesystem::path dir;
    ObjectStore store;
    MultipartUploads uploads;
    Secrets secrets;  // set by Start

    std::unique_ptr<TlsServer> record_server;
    std::unique_ptr<TlsServer> storage_server;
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
    RequestLog<SeenMultipart> seen_multipart;
    int storage_requests = 0;
    std::int64_t token_lifetime_s;  // of the tokens the record endpoint issues
    // The storage requests between BeginStorageRequest and EndStorageRequest, and the most of
    // them at once.
    std::unordered_set<const httplib::Request*> storage_in_flight;
    std::size_t storage_peak = 0;

    enum class PauseEnd { kElapsed, kStopping, kPeerGone };
    // Waits for `delay`, ending early when the sandbox stops or the client hangs up.
    PauseEnd Pause(std::chrono::milliseconds delay, const httplib::Request& req);
    bool Stopping() const;

    std::optional<RecordFault> TakeRecordFault();
    // The fault for a form upload (part 0) or for the part with this number, when one applies.
    std::optional<StorageFault> TakeStorageFault(int part = 0);
    std::uint64_t Rate() const;  // bytes per second for each storage connection; 0: no cap
    std::chrono::milliseconds Latency() const;  // before every storage answer
    void Remember(SeenRequest seen);
    void Remember(SeenUpload seen);
    void Remember(SeenMultipart seen);
    // A storage request's head is read (before routing) / its answer is about to be written
    // (after every wait). Only a request that began is ended: the library answers some
    // requests without routing them.
    void BeginStorageRequest(const httplib::Request& req);
    void EndStorageRequest(const httplib::Request& req);
    std::int64_t TokenLifetime() const;

    // reader: null for methods whose body the library does not read (GET, OPTIONS).
    void HandleRecord(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader* reader);
    void HandleUpload(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader);
    void HandleStorageOther(const httplib::Request& req, httplib::Response& res);

    // Multipart upload (v2); req.matches holds bucket, encoded key and, but for Initiate, the
    // upload id (and for a part its number).
    void HandleInitiate(const httplib::Request& req, httplib::Response& res);
    void HandlePart(const httplib::Request& req, httplib::Response& res);
    void HandleComplete(const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader);
    void HandleListParts(const httplib::Request& req, httplib::Response& res);
    void HandleAbort(const httplib::Request& req, httplib::Response& res);

    // Judges an upload token as the service does, for form uploads and multipart requests alike:
    // 0 with *policy when it may be used, else 401 with *err (none, bad, expired).
    int JudgeToken(const std::string& token, PutPolicy* policy, std::string* err) const;
    // What a v2 request's UpToken, bucket and encoded key come to.
    struct V2Target {
        std::string bucket;
        std::optional<std::string> key;  // none for "~"
        PutPolicy policy;
    };
    // 0 when the request may go on, else the status to answer with *err.
    int JudgeV2(const httplib::Request& req, V2Target* target, std::string* err) const;
    // Answers a v2 request and remembers it with the status.
    void AnswerV2(httplib::Response& res, SeenMultipart& seen, int status,
                  const nlohmann::json& body);
    // The success reply of a stored object: the policy's returnBody, else {"hash","key"}.
    void AnswerStored(httplib::Response& res, const PutPolicy& policy, const std::string& key,
                      const std::string& hash, const std::string& fname, std::uint64_t fsize);
};

// The storage endpoint's JSON replies; errors are {"error": text}.
void StorageJson(httplib::Response& res, int status, const nlohmann::json& body);
void StorageError(httplib::Response& res, int status, const std::string& error);
// Is text valid UTF-8?
bool IsUtf8(const std::string& text);

// Closes the request's connection at once, so that the client gets no answer at all: whatever
// the library writes afterwards goes nowhere.
void DropConnection(const httplib::Request& req, httplib::Response& res);

// Request headers as the client sent them, names in lower case (without the ones the library
// adds for the peer's and our address), up to kKeptHeaderBytes.
constexpr std::size_t kKeptHeaderBytes = 64 * 1024;
std::multimap<std::string, std::string> ClientHeaders(const httplib::Request& req);

}  // namespace sandbox
