#include "sandbox/sandbox.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

#include "sandbox/files.h"
#include "sandbox/pki.h"
#include "sandbox/sandbox_impl.h"
#include "sandbox/storage_token.h"
#include "sandbox/throttle.h"
#include "sandbox/tls_server.h"

namespace sandbox {
namespace {

constexpr std::size_t kMaxRemembered = 10000;
constexpr int kKeepAliveSeconds = 1;  // short, so that Stop does not wait long for idle ones
constexpr std::size_t kKeepAliveRequests = 1000;
constexpr auto kPollSlice = std::chrono::milliseconds(50);

std::string LastOpenSslError() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown TLS error";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

std::unique_ptr<TlsServer> MakeServer(const PkiFiles& pki, const Options& options,
                                      std::string* err) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    const bool ready =
        ctx != nullptr &&
        (SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION |
                                      SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION),
         true) &&
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
        SSL_CTX_use_certificate_chain_file(ctx, pki.server_cert.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(ctx, pki.server_key.c_str(), SSL_FILETYPE_PEM) == 1 &&
        SSL_CTX_check_private_key(ctx) == 1;
    if (!ready) {
        *err = "cannot set up TLS: " + LastOpenSslError();
        if (ctx != nullptr) SSL_CTX_free(ctx);
        return nullptr;
    }
    ConnectionLimits limits;
    limits.head_time = options.head_time_limit;
    limits.idle = std::chrono::seconds(kKeepAliveSeconds);
    limits.body = {options.body_silence_limit, options.body_rate_window, options.body_min_rate};
    auto server = std::make_unique<TlsServer>(ctx, limits, options.max_connections);
    if (!server->is_valid()) {
        *err = "cannot set up the connection loop";
        return nullptr;
    }
    server->set_keep_alive_timeout(kKeepAliveSeconds);
    // The library closes a connection after its fifth request; a web server in front of a real
    // service keeps one for a hundred or more, and a client sending many small files one after
    // another would otherwise pay a handshake for every fifth.
    server->set_keep_alive_max_count(kKeepAliveRequests);
    // An answer goes out at once instead of waiting for the client's delayed acknowledgement
    // (about 40 ms), which would otherwise be paid once for every part of a multipart upload.
    server->set_tcp_nodelay(true);
    // The logger runs once the answer is written.
    server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
        // An answer that leaves the body unread ends the connection, whatever the library makes
        // of the header.
        TlsConnection* conn = TlsConnection::Of(req.ssl);
        if (conn != nullptr && res.get_header_value("Connection") == "close") {
            conn->CloseAfterAnswer();
        }
    });
    return server;
}

// Binds 127.0.0.1 (port 0: any free one) and serves on a thread of its own; returns the port, or
// 0 with *err.
int Serve(TlsServer* server, int port, std::thread* thread, std::string* err) {
    const int wanted = port;
    port = server->Bind("127.0.0.1", port);
    if (port <= 0) {
        *err = "cannot listen on 127.0.0.1";
        if (wanted != 0) err->append(":").append(std::to_string(wanted));
        return 0;
    }
    *thread = std::thread([server] { server->listen_after_bind(); });
    // Until the loop runs, stop() would not end it; wait so that Stop is always safe.
    for (int i = 0; i < 5000 && !server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return port;
}

// A server that writes to sockets must not die when a peer hangs up first.
void IgnoreSigpipe() {
    struct sigaction old {};
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        signal(SIGPIPE, SIG_IGN);
    }
}

// Every connection holds a descriptor while it waits in a lobby: a few thousand clients must not
// meet the usual soft limit of 1024, where accept fails and later clients wait in the kernel's
// queue. Raised as far as the hard limit allows; when that fails the sandbox serves what it can.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        [[maybe_unused]] const int ignored = ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

void DropConnection(const httplib::Request& req, httplib::Response& res) {
    int fd = req.ssl != nullptr ? SSL_get_fd(req.ssl) : -1;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    res.status = 500;
    res.set_header("Connection", "close");
}

std::multimap<std::string, std::string> ClientHeaders(const httplib::Request& req) {
    std::multimap<std::string, std::string> out;
    std::size_t kept = 0;
    for (const auto& [name, value] : req.headers) {
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
            continue;
        }
        kept += name.size() + value.size();
        if (kept > kKeptHeaderBytes) break;
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        out.emplace(std::move(lower), value);
    }
    return out;
}

Sandbox::Impl::Impl(Options o)
    : options(std::move(o)),
      dir(std::filesystem::absolute(options.data_dir)),
      store(dir / "objects"),
      uploads(dir / "objects" / ".uploads",
              {options.max_open_uploads, options.open_upload_bytes_limit}),
      seen_requests(kMaxRemembered, options.log_limit_bytes),
      seen_uploads(kMaxRemembered, options.log_limit_bytes),
      seen_multipart(kMaxRemembered, options.log_limit_bytes),
      token_lifetime_s(options.token_lifetime_s) {}

Sandbox::Impl::PauseEnd Sandbox::Impl::Pause(std::chrono::milliseconds delay,
                                             const httplib::Request& req) {
    const int fd = req.ssl != nullptr ? SSL_get_fd(req.ssl) : -1;
    const auto end = std::chrono::steady_clock::now() + delay;
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        if (stopping) return PauseEnd::kStopping;
        auto now = std::chrono::steady_clock::now();
        if (now >= end) return PauseEnd::kElapsed;
        wake.wait_for(lock, std::min<std::chrono::steady_clock::duration>(end - now, kPollSlice));
        // A client that gave up would otherwise hold a worker for the whole delay.
        pollfd p{fd, POLLRDHUP, 0};
        if (fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            return PauseEnd::kPeerGone;
        }
    }
}

bool Sandbox::Impl::Stopping() const {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
}

namespace {

// The fault for the next request, counting it against the fault's `times` (0: every request).
template <typename Fault>
std::optional<Fault> TakeFault(const Fault& fault, int* used, bool applies = true) {
    if (!fault.enabled || !applies) return std::nullopt;
    if (fault.times > 0 && *used >= fault.times) return std::nullopt;
    ++*used;
    return fault;
}

}  // namespace

std::optional<RecordFault> Sandbox::Impl::TakeRecordFault() {
    std::lock_guard<std::mutex> lock(mutex);
    return TakeFault(record_fault, &record_fault_used);
}

std::optional<StorageFault> Sandbox::Impl::TakeStorageFault(int part) {
    std::lock_guard<std::mutex> lock(mutex);
    const StorageFault& f = storage_fault;
    const bool for_parts = f.part != 0 || f.after_part >= 0;
    const bool applies =
        for_parts ? part != 0 && (part == f.part || (f.after_part >= 0 && part > f.after_part))
                  : part == 0;
    return TakeFault(storage_fault, &storage_fault_used, applies);
}

std::uint64_t Sandbox::Impl::Rate() const {
    std::lock_guard<std::mutex> lock(mutex);
    return storage_fault.enabled ? storage_fault.rate : 0;
}

std::chrono::milliseconds Sandbox::Impl::Latency() const {
    std::lock_guard<std::mutex> lock(mutex);
    return storage_fault.enabled ? storage_fault.latency : std::chrono::milliseconds(0);
}

void Sandbox::Impl::Remember(SeenRequest seen) {
    std::lock_guard<std::mutex> lock(mutex);
    seen_requests.Add(std::move(seen));
}

void Sandbox::Impl::Remember(SeenUpload seen) {
    std::lock_guard<std::mutex> lock(mutex);
    seen_uploads.Add(std::move(seen));
}

void Sandbox::Impl::Remember(SeenMultipart seen) {
    std::lock_guard<std::mutex> lock(mutex);
    ++storage_requests;  // every v2 request is remembered once, however it ends
    seen_multipart.Add(std::move(seen));
}

void Sandbox::Impl::BeginStorageRequest(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mutex);
    storage_in_flight.insert(&req);
    storage_peak = std::max(storage_peak, storage_in_flight.size());
}

void Sandbox::Impl::EndStorageRequest(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mutex);
    storage_in_flight.erase(&req);
}

std::int64_t Sandbox::Impl::TokenLifetime() const {
    std::lock_guard<std::mutex> lock(mutex);
    return token_lifetime_s;
}

Sandbox::Sandbox(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Sandbox::~Sandbox() { Stop(); }

bool Sandbox::Start(std::string* err) {
    Impl& d = *impl_;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.started || d.stopping) {
            *err = "the sandbox was started before";
            return false;
        }
        d.started = true;
    }
    if (d.options.data_dir.empty()) {
        *err = "no data folder given";
        return false;
    }
    if (d.options.upload_lifetime_s < 1 || d.options.upload_lifetime_s > kMaxUploadLifetime) {
        *err = "the upload lifetime must be 1 to " + std::to_string(kMaxUploadLifetime) +
               " seconds";
        return false;
    }
    if (d.options.token_lifetime_s < 1 || d.options.token_lifetime_s > kMaxTokenLifetime) {
        *err = "the token lifetime must be 1 to " + std::to_string(kMaxTokenLifetime) + " seconds";
        return false;
    }
    IgnoreSigpipe();
    RaiseDescriptorLimit();
    Secrets secrets;
    if (!MakeDirs(d.dir, err) || !EnsurePki(d.dir, err) ||
        !LoadOrCreateSecrets(d.dir, &secrets, err) || !d.store.Init(err) || !d.uploads.Init(err)) {
        return false;
    }
    d.secrets = std::move(secrets);

    const PkiFiles pki = PkiFilesIn(d.dir);
    d.record_server = MakeServer(pki, d.options, err);
    if (!d.record_server) return false;
    d.storage_server = MakeServer(pki, d.options, err);
    if (!d.storage_server) return false;

    // With a body: read by the endpoint itself, so that a large one is never held whole.
    auto record = [&d](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) { d.HandleRecord(req, res, &reader); };
    auto record_plain = [&d](const httplib::Request& req, httplib::Response& res) {
        d.HandleRecord(req, res, nullptr);
    };
    d.record_server->Get(".*", record_plain)
        .Post(".*", record)
        .Put(".*", record)
        .Patch(".*", record)
        .Delete(".*", record)
        .Options(".*", record_plain);

    auto upload = [&d](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) { d.HandleUpload(req, res, reader); };
    auto other = [&d](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader&) { d.HandleStorageOther(req, res); };
    auto other_plain = [&d](const httplib::Request& req, httplib::Response& res) {
        d.HandleStorageOther(req, res);
    };
    // Handlers with a content reader, so that the library leaves the body to them.
    using Reader = httplib::ContentReader;
    const std::string uploads = R"(/buckets/([^/]+)/objects/([^/]+)/uploads)";
    const std::string one = uploads + "/([^/]+)";
    d.storage_server->Post("/", upload)
        .Post(uploads, [&d](const httplib::Request& req, httplib::Response& res,
                            const Reader&) { d.HandleInitiate(req, res); })
        .Post(one, [&d](const httplib::Request& req, httplib::Response& res,
                        const Reader& reader) { d.HandleComplete(req, res, reader); })
        .Put(one + "/([^/]+)", [&d](const httplib::Request& req, httplib::Response& res,
                                    const Reader&) { d.HandlePart(req, res); })
        .Get(one, [&d](const httplib::Request& req,
                       httplib::Response& res) { d.HandleListParts(req, res); })
        .Delete(one, [&d](const httplib::Request& req, httplib::Response& res,
                          const Reader&) { d.HandleAbort(req, res); })
        .Post(".*", other)
        .Put(".*", other)
        .Patch(".*", other)
        .Delete(".*", other)
        .Get(".*", other_plain)
        .Options(".*", other_plain);
    // A request is in flight from its head to its answer, for StoragePeakInFlight: begun
    // before any handler reads its body.
    d.storage_server->set_pre_routing_handler(
        [&d](const httplib::Request& req, httplib::Response&) {
            d.BeginStorageRequest(req);
            return httplib::Server::HandlerResponse::Unhandled;
        });
    // The cap on a connection's speed holds for what it is sent too: the answer waits as long
    // as its bytes would take. A distant service's answers come late, whatever they say.
    // The library writes the answer once this returns.
    d.storage_server->set_post_routing_handler(
        [&d](const httplib::Request& req, httplib::Response& res) {
            const std::chrono::milliseconds latency = d.Latency();
            if (latency.count() > 0) (void)d.Pause(latency, req);
            Throttle(d.Rate(), [&d] { return d.Stopping(); }).Take(res.body.size());
            // Ended only now: a client that waits for its answer to send the next request must
            // never see its requests counted more than once, and a distant service holds a
            // connection for its whole latency.
            d.EndStorageRequest(req);
        });

    d.record_port = Serve(d.record_server.get(), d.options.record_port, &d.record_thread, err);
    if (d.record_port == 0) return false;
    d.storage_port = Serve(d.storage_server.get(), d.options.storage_port, &d.storage_thread, err);
    return d.storage_port != 0;
}

void Sandbox::Stop() {
    Impl& d = *impl_;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.stopping = true;
    }
    d.wake.notify_all();
    if (d.record_server) d.record_server->stop();
    if (d.storage_server) d.storage_server->stop();
    if (d.record_thread.joinable()) d.record_thread.join();
    if (d.storage_thread.joinable()) d.storage_thread.join();
}

int Sandbox::record_port() const { return impl_->record_port; }
int Sandbox::storage_port() const { return impl_->storage_port; }
std::string Sandbox::data_dir() const { return impl_->dir.string(); }
std::string Sandbox::ca_file() const { return PkiFilesIn(impl_->dir).ca_cert.string(); }
std::string Sandbox::client_id() const { return impl_->secrets.client_id; }
std::string Sandbox::param_key() const { return impl_->secrets.param_key; }
std::string Sandbox::bucket() const { return impl_->options.bucket; }

std::string Sandbox::upload_url() const {
    return "https://127.0.0.1:" + std::to_string(impl_->storage_port);
}

std::string Sandbox::record_host() const {
    return "127.0.0.1:" + std::to_string(impl_->record_port);
}

std::string Sandbox::WriteClientConfig(std::string* err) const {
    const std::filesystem::path path = impl_->dir / "client.conf";
    std::string text = "# Settings for a client of this zolvane-sandbox; made by the sandbox.\n";
    text += "record_host = " + record_host() + "\n";
    text += "client_id = " + client_id() + "\n";
    text += "param_key = " + param_key() + "\n";
    text += "upload_url = " + upload_url() + "\n";
    text += "ca_file = " + ca_file() + "\n";
    if (!WriteFileAtomic(path, text, 0600, err)) return {};
    return path.string();
}

void Sandbox::SetRecordFault(RecordFault fault) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->record_fault = std::move(fault);
    impl_->record_fault_used = 0;
}

void Sandbox::SetStorageFault(StorageFault fault) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->storage_fault = std::move(fault);
    impl_->storage_fault_used = 0;
}

std::vector<SeenRequest> Sandbox::RecordRequests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->seen_requests.Entries();
}

int Sandbox::StorageRequestCount() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->storage_requests;
}

std::size_t Sandbox::StorageConnectionCount() const {
    return impl_->storage_server ? impl_->storage_server->accepted() : 0;
}

void Sandbox::SetTokenLifetime(std::int64_t seconds) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->token_lifetime_s = std::clamp<std::int64_t>(seconds, 1, kMaxTokenLifetime);
}

std::size_t Sandbox::StoragePeakInFlight() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->storage_peak;
}

void Sandbox::ResetStoragePeak() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->storage_peak = impl_->storage_in_flight.size();
}

std::vector<SeenUpload> Sandbox::StorageUploads() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->seen_uploads.Entries();
}

std::vector<SeenMultipart> Sandbox::MultipartRequests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->seen_multipart.Entries();
}

std::size_t Sandbox::RememberedBytes() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->seen_requests.bytes() + impl_->seen_uploads.bytes() +
           impl_->seen_multipart.bytes();
}

void Sandbox::ExpireUploads() { impl_->uploads.ExpireAll(); }

int Sandbox::OpenUploads() const { return impl_->uploads.open_count(); }

std::string Sandbox::IssueToken(const std::string& scope, std::int64_t deadline) const {
    if (impl_->secrets.secret_key.empty()) return {};
    return MakeUploadToken(impl_->options.access_key, impl_->secrets.secret_key,
                           PolicyJson(scope, deadline));
}

std::string Sandbox::IssueToken(const std::string& scope, std::int64_t deadline,
                                const std::string& extra_policy) const {
    const std::string policy = PolicyJson(scope, deadline, extra_policy);
    if (impl_->secrets.secret_key.empty() || policy.empty()) return {};
    return MakeUploadToken(impl_->options.access_key, impl_->secrets.secret_key, policy);
}

bool Sandbox::ReadObject(const std::string& key, std::string* content) const {
    return impl_->store.Read(key, content);
}

std::string Sandbox::ObjectPath(const std::string& key) const {
    return impl_->store.Locate(key).string();
}

}  // namespace sandbox
