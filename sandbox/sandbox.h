// Both peers of the client on loopback HTTPS: the record server's upload-token endpoint and the
// storage service's form upload. Used by the zolvane-sandbox program and, in-process, by tests.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sandbox {

struct Options {
    std::string data_dir;   // certificates, secrets, objects; created if absent
    int record_port = 0;    // 0: any free port
    std::string bucket = "zolvane-sandbox";
    std::string access_key = "zolvane-sandbox-ak";
    int token_lifetime_s = 3600;
};

// What the record endpoint answers instead of a token, when set.
struct RecordFault {
    bool enabled = false;
    int status = 200;
    // Whole Content-Type value ("application/json; charset=UTF-8"); empty: no Content-Type.
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> extra_headers;
    std::string body;                    // bytes as sent, NULs included
    std::chrono::milliseconds delay{0};  // before anything is written; long = a stalled server
    bool drop = false;                   // close the connection without an answer
    std::string redirect_to;             // when set: 302 to this URL
};

struct StorageFault {
    bool enabled = false;
    int status = 0;                      // answer this status with {"error": error}
    std::string error;
    std::chrono::milliseconds delay{0};  // after reading the upload, before answering
    bool drop = false;                   // close the connection without an answer
    bool wrong_hash = false;             // store, then answer 200 with a hash that is not the etag
};

// One request as the record endpoint received it.
struct SeenRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::map<std::string, std::string> query;
    std::string body;
};

class Sandbox {
public:
    explicit Sandbox(Options options);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Makes the certificate authority, server certificate and secrets on first use, binds
    // 127.0.0.1 and serves on background threads. False with *err on failure.
    bool Start(std::string* err);
    void Stop();

    int record_port() const;
    int storage_port() const;
    std::string ca_file() const;     // PEM of the sandbox's own authority
    std::string client_id() const;
    std::string param_key() const;   // a secret: tests may use it, the program never prints it
    std::string upload_url() const;  // https://127.0.0.1:<storage_port>
    std::string record_host() const; // 127.0.0.1:<record_port>

    // Writes a config file (mode 0600) holding every client setting; returns its path.
    std::string WriteClientConfig(std::string* err) const;

    void SetRecordFault(RecordFault fault);
    void SetStorageFault(StorageFault fault);
    std::vector<SeenRequest> RecordRequests() const;
    int StorageRequestCount() const;

    // A token in the storage service's format for scope ("bucket" or "bucket:key").
    std::string IssueToken(const std::string& scope, std::int64_t deadline) const;
    // Reads an object back; false when there is none.
    bool ReadObject(const std::string& key, std::string* content) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sandbox
