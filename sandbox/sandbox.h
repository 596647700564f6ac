// Both peers of the client on loopback HTTPS: the record server's upload-token endpoint and the
// storage service's form upload and multipart upload (v2). Used by the zolvane-sandbox program and,
// in-process, by tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sandbox {

struct Options {
    std::string data_dir;  // certificates, secrets, objects; created if absent
    int record_port = 0;   // 0: any free port
    int storage_port = 0;  // 0: any free port
    std::string bucket = "zolvane-sandbox";
    std::string access_key = "zolvane-sandbox-ak";
    // How long a token from the record endpoint lives, 1..kMaxTokenLifetime seconds; Start
    // refuses other values. SetTokenLifetime changes it while the sandbox runs.
    std::int64_t token_lifetime_s = 3600;
    // A connection must deliver each request's head (TLS handshake, request line and headers)
    // within this time; one that is later is closed. Kept-alive connections get their idle time
    // on top for the next request.
    std::chrono::milliseconds head_time_limit{5000};
    // Connections served at once on each port; more wait until one ends.
    std::size_t max_connections = 256;
    // A request's body must keep coming: no silence longer than body_silence_limit, and a mean of
    // at least body_min_rate bytes per second over each body_rate_window of time spent waiting
    // for it. A slower one is closed unanswered.
    std::chrono::milliseconds body_silence_limit{5000};
    std::chrono::milliseconds body_rate_window{10000};
    std::uint64_t body_min_rate = 8 << 10;
    // What each request log (RecordRequests, StorageUploads, ...) may hold, roughly, in bytes;
    // the oldest entries are forgotten first.
    std::size_t log_limit_bytes = 16 << 20;
    // How long a multipart upload stays open after it is initiated, 1..kMaxUploadLifetime; Start
    // refuses other values, so that an upload's expiry (now + lifetime) always fits.
    std::int64_t upload_lifetime_s = 7 * 24 * 3600;
    // What the open multipart uploads may hold at once (expired ones are removed first): beyond
    // either bound an initiate, or a part, is answered 573.
    int max_open_uploads = 1000;
    std::uint64_t open_upload_bytes_limit = 8ull << 30;  // parts stored and being received
};

constexpr std::int64_t kMaxUploadLifetime = 10ll * 365 * 24 * 3600;  // ten years
constexpr std::int64_t kMaxTokenLifetime = kMaxUploadLifetime;

// What the record endpoint answers instead of a token, when set. It applies to every request on
// the record port, whatever its method or path.
struct RecordFault {
    bool enabled = false;
    int status = 200;
    // Whole Content-Type value ("application/json; charset=UTF-8"). Empty: none is set, and the
    // HTTP library then sends "text/plain" for a non-empty body (no charset either way).
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> extra_headers;
    std::string body;                    // bytes as sent, NULs included
    std::chrono::milliseconds delay{0};  // before anything is written; long = a stalled server
    bool drop = false;                   // close the connection without an answer
    std::string redirect_to;             // when set: 302 to this URL
    // How many requests get the fault before the endpoint answers normally again; 0: all.
    int times = 0;
};

// What the storage endpoint does instead of its usual answer, when set. Without `part` or
// `after_part` it applies to form uploads; with either, to the multipart upload's parts that
// match (and not to form uploads). A part's fault comes once its bytes are read.
struct StorageFault {
    bool enabled = false;
    int status = 0;  // answer this status with {"error": error}, storing nothing
    std::string error;
    std::chrono::milliseconds delay{0};  // after reading the upload, before answering
    bool drop = false;                   // close the connection without an answer
    bool wrong_hash = false;             // store, then answer 200 with a hash that is not the etag
    int part = 0;                        // only the part with this number
    int after_part = -1;                 // only parts numbered above this (0: every part)
    int times = 0;                       // as in RecordFault
    // Bytes per second for each storage connection, reading and writing, whether or not the
    // fault above applies (not counted by `times`); 0: no cap.
    std::uint64_t rate = 0;
    // How long every storage answer waits before it goes, whether or not the fault above applies
    // (not counted by `times`): a service this far away.
    std::chrono::milliseconds latency{0};
};

// One request as the record endpoint received it.
struct SeenRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    // Names in lower case; the first 64 KiB of headers (a client sends far less).
    std::multimap<std::string, std::string> headers;
    std::map<std::string, std::string> query;  // percent-decoded
    // The body as received, up to 64 KiB; kept only for requests the endpoint answered with a
    // token or with a fault (a refused request's body is never kept).
    std::string body;
    std::uint64_t body_size = 0;  // bytes received, kept or not
};

// One request as the storage endpoint received it (the file's bytes are not kept here).
struct SeenUpload {
    std::string path;
    std::multimap<std::string, std::string> headers;  // as in SeenRequest
    std::vector<std::string> fields;  // form field names in the order sent (the first 64 KiB)
    std::optional<std::string> key;   // the key field, when sent
    std::string filename;             // the file part's filename
    std::uint64_t file_size = 0;
    int status = 0;  // what was answered; 0 when the connection was dropped
};

// One multipart-upload (v2) request as the storage endpoint received it.
struct SeenMultipart {
    std::string method;
    std::string path;
    std::string kind;        // "initiate", "part", "complete", "list", "abort"
    std::string upload_id;   // from the path (empty for "initiate")
    int part_number = 0;     // "part" only; 0 when the number was not a number
    std::uint64_t size = 0;  // bytes of the part received
    bool content_md5 = false;  // "part" only: the request carried a Content-MD5
    int status = 0;          // what was answered; 0 when the connection was dropped
};

class Sandbox {
public:
    explicit Sandbox(Options options);
    ~Sandbox();  // stops
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Makes the certificate authority, server certificate and secrets on first use, binds
    // 127.0.0.1 and serves on background threads. False with *err on failure.
    bool Start(std::string* err);
    // Ends delayed answers at once (their connections are closed unanswered) and waits for the
    // serving threads. Safe to call more than once.
    void Stop();

    int record_port() const;
    int storage_port() const;
    std::string data_dir() const;  // absolute
    std::string ca_file() const;   // PEM of the sandbox's own authority
    std::string client_id() const;
    std::string param_key() const;    // a secret: tests may use it, the program never prints it
    std::string upload_url() const;   // https://127.0.0.1:<storage_port>
    std::string record_host() const;  // 127.0.0.1:<record_port>
    std::string bucket() const;

    // Writes a config file (mode 0600) holding every client setting; returns its path, or an
    // empty string with *err.
    std::string WriteClientConfig(std::string* err) const;

    void SetRecordFault(RecordFault fault);
    void SetStorageFault(StorageFault fault);
    // The lifetime of the tokens the record endpoint issues from now on; a value outside
    // 1..kMaxTokenLifetime is taken as the nearer bound. Tokens issued before keep theirs.
    void SetTokenLifetime(std::int64_t seconds);
    std::vector<SeenRequest> RecordRequests() const;
    // Every request on the storage port: form uploads, multipart (v2) requests and the rest.
    int StorageRequestCount() const;
    // Connections accepted on the storage port since Start: a client that keeps its connection
    // from request to request adds one.
    std::size_t StorageConnectionCount() const;
    // The most requests on the storage port (form uploads, every multipart request, the rest)
    // in flight at once: each from when its head is read until the first byte of its answer is
    // written, the wait of StorageFault::latency included. Requests the HTTP library answers
    // itself (a request line it cannot parse) are not counted.
    std::size_t StoragePeakInFlight() const;
    // Forgets the peak: it starts again from the requests in flight now (0 when none).
    void ResetStoragePeak();
    std::vector<SeenUpload> StorageUploads() const;
    std::vector<SeenMultipart> MultipartRequests() const;
    // Roughly what the request logs hold, in bytes: each at most Options::log_limit_bytes.
    std::size_t RememberedBytes() const;

    // Ends every open multipart upload as if its time had run out: its parts are deleted and
    // any request naming it gets 612.
    void ExpireUploads();
    int OpenUploads() const;

    // A token in the storage service's format for scope ("bucket" or "bucket:key"), signed with
    // the sandbox's secret key. Empty before Start.
    std::string IssueToken(const std::string& scope, std::int64_t deadline) const;
    // The same with more members in the put policy: extra_policy is the text of a JSON object
    // (e.g. {"returnBody":"{\"key\":$(key)}"}); empty when it is not one.
    std::string IssueToken(const std::string& scope, std::int64_t deadline,
                           const std::string& extra_policy) const;
    // Reads an object back; false when there is none. Works without Start.
    bool ReadObject(const std::string& key, std::string* content) const;
    // The file holding an object's bytes, for reading large ones piecewise; empty when there is
    // no such object. Works without Start.
    std::string ObjectPath(const std::string& key) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sandbox
