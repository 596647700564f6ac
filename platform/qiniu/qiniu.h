// Our storage client in the shape the application calls: a C-style API that speaks the storage
// vendor's public form-upload protocol over libcurl.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {

typedef int Qiniu_Bool;

// A growable text buffer; always NUL-terminated once initialised.
typedef struct _Qiniu_Buffer {
    char* buf;
    size_t len;
    size_t cap;
} Qiniu_Buffer;

// Content of the buffer as NUL-terminated text ("" for a buffer never written).
const char* Qiniu_Buffer_CStr(Qiniu_Buffer* self);

// How long a transfer may make no progress at all before it fails, unless the client says
// otherwise. Long enough for a service that hashes and stores a file of a gigabyte after its last
// byte has arrived; short enough that a dead peer does not freeze the caller for long.
#define QINIU_DEFAULT_STALL_SECONDS 60
// How long the whole answer to one request may take once the request has been sent, unless the
// client says otherwise: a peer that drips its answer never stalls. Twice the no-progress bound,
// so that a service storing a large file after its last byte is not cut off.
#define QINIU_DEFAULT_ANSWER_SECONDS 120

// Set up by Qiniu_Client_InitNoAuth; every member is the client's own. A record filled with
// zeros counts as released: Qiniu_Client_Cleanup accepts it and Qiniu_Io_PutFile refuses it.
typedef struct _Qiniu_Client {
    Qiniu_Buffer respHeader;  // header block of the last response (status line included)
    Qiniu_Buffer b;           // body of the last response
    char* errorMessage;       // owned; backs Qiniu_Error.message until the next call
    char* putRetText;         // owned; backs Qiniu_Io_PutRet's texts until the next call
    char* upHost;             // owned; null: the chosen zone's upload host
    char* caFile;             // owned; null: the system's trust store
    long stallSeconds;        // no-progress bound of a transfer, in seconds
    int initialised;
    long answerSeconds;  // bound of each answer once its request was sent, in seconds
    // Owned; the libcurl handle (CURL*) of this client's form uploads, made by the first one and
    // kept, so that the next one goes on the same connection and TLS session instead of a new
    // handshake. A client is used by one thread at a time, so is its handle.
    void* formHandle;
} Qiniu_Client;

typedef struct _Qiniu_Error {
    int code;
    const char* message;
} Qiniu_Error;

// Codes of failures that carry no HTTP status of the service; every one is negative, so it never
// meets an HTTP status. An answer of the service keeps the service's status as the code.
enum {
    Qiniu_Err_NoResponse = -1,       // no answer: connect, TLS, time-out, dropped connection
    Qiniu_Err_LocalFile = -2,        // the local file is missing, not a regular file, unreadable
    Qiniu_Err_HashMismatch = -3,     // the service's hash differs from the etag of what was sent
    Qiniu_Err_BadReply = -4,         // the service said 200 but the upload cannot be verified
    Qiniu_Err_Settings = -5,         // the upload host or the trust store given is unusable
    Qiniu_Err_Library = -6,          // libcurl or OpenSSL failed to set up (out of memory, ...)
    Qiniu_Err_InvalidArgument = -7,  // no client, an uninitialised client, no token, no file name
    Qiniu_Err_InvalidKey = -8,       // the key is not valid text in the ANSI code page: not sent
    Qiniu_Err_KeyMismatch = -9,      // the service reported storing the file under another key
};

// Filled on success with texts owned by the client (valid until its next call or cleanup): the
// object's hash and key as the service reported them. Set to nulls on failure.
typedef struct _Qiniu_Io_PutRet {
    const char* hash;
    const char* key;
    const char* persistentID;  // always null: no persistent operations are requested
} Qiniu_Io_PutRet;

// Connections to storage, and a cap on the rate, shared by several uploads (each on its own
// thread with its own client) that name it in their extra; see Qiniu_Budget_New.
typedef struct _Qiniu_Budget Qiniu_Budget;

// Options of one upload; a null pointer means none.
typedef struct _Qiniu_Io_PutExtra {
    // Called from inside Qiniu_Io_PutFile, now and then while the request body is sent, with
    // notifyRecvr, the bytes of the request body sent so far and its total size (slightly more
    // than the file's, for the form's other fields). Null: no calls.
    void (*notify)(void* recvr, int64_t sent, int64_t total);
    void* notifyRecvr;
    // Set non-zero, from any thread or a signal handler, to cancel: the call then ends within a
    // second with Qiniu_Err_Cancelled and the message "cancelled". Null: no cancelling.
    const std::atomic<int>* cancel;
    int64_t bytesPerSecond;  // cap on the upload's rate, all parts together; 0: none
    // The budget the upload shares with others: its one request waits for a connection of it
    // (and a cancel ends the wait), and under the budget's cap it draws on that cap, not on
    // bytesPerSecond. Null: none.
    Qiniu_Budget* budget;
    // 0: localFile is taken as named, through any link in it. Else localFile is a file a walk
    // found below a folder, and this is the length of that folder's name at its start: below the
    // folder no link is followed, so a file or folder that has become a link since the walk
    // listed it fails with Qiniu_Err_LocalFile, its target never opened.
    size_t walkedRoot;
} Qiniu_Io_PutExtra;

// Selects the South China zone's upload host for the process (before any zone is chosen, the
// East China zone's serves). A client's own upload host, when set, takes precedence. The argument
// is accepted for the call's shape; uploads always use HTTPS.
void Qiniu_Use_Zone_Huanan(Qiniu_Bool useHttps);

// Readies a client; bufSize is the initial capacity of each response buffer. The record's earlier
// content is overwritten, not released: a client in use is cleaned up first.
void Qiniu_Client_InitNoAuth(Qiniu_Client* self, size_t bufSize);

// Where this client's uploads go: an https:// URL of the upload host, used instead of the zone's;
// null or "" restores the zone's. False (the client's earlier choice cleared) when out of memory.
Qiniu_Bool Qiniu_Client_SetUpHost(Qiniu_Client* self, const char* upHost);
// A PEM file of trusted authorities that replaces the system's trust store for this client's
// uploads; null or "" restores the system's. False (cleared) when out of memory.
Qiniu_Bool Qiniu_Client_SetCaFile(Qiniu_Client* self, const char* caFile);

// Frees everything the client owns and zeroes the record. Safe on a record that was initialised
// or filled with zeros (so calling it twice is harmless); a record of indeterminate content is
// not a client and must not be passed.
void Qiniu_Client_Cleanup(Qiniu_Client* self);

// Uploads localFile under key (a null key lets the server name the object by its hash; "" is a
// real empty key) with the form-upload protocol. Code 200 on success, after the service's hash has
// been checked against the etag of the bytes sent and its key against the key sent (a token
// whose put policy asks for a returnBody of its own may have neither in its answer). Only a
// regular file is sent, and only when it ends at the size it stated when opened. The message stays
// valid until the next call on the client or its cleanup; the response buffers then hold the header
// block and body of this call's answer (empty when none arrived).
Qiniu_Error Qiniu_Io_PutFile(Qiniu_Client* self, Qiniu_Io_PutRet* ret, const char* uptoken,
                             const char* key, const char* localFile, Qiniu_Io_PutExtra* extra);

// ---- Resumable multipart upload and cancellation ----

// Codes of the resumable upload and of cancelling either upload; apart from the codes above so
// that each list grows at its own end.
enum {
    Qiniu_Err_Cancelled = -20,     // the caller cancelled (the message is "cancelled")
    Qiniu_Err_ResumeRecord = -21,  // no resume record can be kept: its folder is unusable
};

#define QINIU_RIO_DEFAULT_PARTS_IN_FLIGHT 4
#define QINIU_RIO_MAX_PARTS_IN_FLIGHT 16

// Options of one resumable upload; a null pointer means the defaults.
typedef struct _Qiniu_Rio_PutExtra {
    // Parts sent at the same time, each on a connection of its own: 1..16; 0: the default, 4.
    int partsInFlight;
    // Called from inside Qiniu_Rio_PutFile, now and then, with notifyRecvr, the bytes of the file
    // sent so far (parts stored by an earlier, interrupted call count as sent, and the first call,
    // before any part goes, gives just those) and the file's size. Bytes count once libcurl has
    // sent them, not when it is handed them. Never decreases during a call. Null: no calls.
    void (*notify)(void* recvr, int64_t sent, int64_t total);
    void* notifyRecvr;
    // As in Qiniu_Io_PutExtra; the resume record is kept, so the next call goes on from there.
    const std::atomic<int>* cancel;
    // Folder of resume records; null: $XDG_STATE_HOME/zolvane/uploads (default
    // ~/.local/state/zolvane/uploads).
    const char* recordDir;
    // Cap on the upload's rate, all parts together; 0: none. A cap that would leave each part
    // in flight less than 64 KiB/s sends fewer parts at once, down to one.
    int64_t bytesPerSecond;
    // Called from inside Qiniu_Rio_PutFile with notifyRecvr while the parts an earlier call
    // stored are read again, before any part is sent, to see that the file still holds them:
    // the bytes of those parts checked so far and their total, first (0, total), last (total,
    // total) unless cancelled. Null: no calls.
    void (*notifyCheck)(void* recvr, int64_t checked, int64_t total);
    // The budget the upload shares with others: it waits for one connection of it (a cancel ends
    // the wait) and holds it from its first request to its last; further parts go at once only on
    // connections free at that moment, each given back when its part ends, and never while an
    // upload waits for its first. Under the budget's cap every part draws on that cap, and
    // bytesPerSecond is not used. Null: none.
    Qiniu_Budget* budget;
    // As in Qiniu_Io_PutExtra.
    size_t walkedRoot;
} Qiniu_Rio_PutExtra;

// A budget of connections to storage at once, 1..QINIU_RIO_MAX_PARTS_IN_FLIGHT, for every upload
// that names it, counting every request (form posts, parts, initiate, complete), and a cap on their
// bytes per second together (0: none). Under a cap that would leave each connection less than
// 64 KiB/s, fewer connections are used at once, down to one. Null when out of memory, or when
// connections is out of range or the cap is negative.
Qiniu_Budget* Qiniu_Budget_New(int connections, int64_t bytesPerSecond);
// After every upload using it has returned; null is accepted.
void Qiniu_Budget_Free(Qiniu_Budget* budget);

// Uploads localFile under key like Qiniu_Io_PutFile (same arguments, results, messages and
// response buffers, which hold the last answer that decided the outcome), with the storage
// service's multipart upload: the file goes in parts of 4 MiB (larger only above 39 GiB), several
// at a time; the object's hash checks 4 MiB parts, an MD5 each checks larger ones. A part that
// fails for a passing reason is sent again.
// After every stored part a resume record is saved, so that a later call for the same file, key
// and host sends only the parts still missing; it is removed once the upload completes. A record
// is not used when the file changed, or when its upload is about to expire or the service no
// longer knows it (the upload then starts over, once); standard error says why. A call that
// finds another call for the same file, key and host running waits for it to end, then resumes
// its upload, or, when that call completed it, succeeds without sending anything.
Qiniu_Error Qiniu_Rio_PutFile(Qiniu_Client* self, Qiniu_Io_PutRet* ret, const char* uptoken,
                              const char* key, const char* localFile, Qiniu_Rio_PutExtra* extra);

}  // extern "C"
