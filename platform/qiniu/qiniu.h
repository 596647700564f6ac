// Our storage client in the shape the application calls: a C-style API that speaks the storage
// vendor's public form-upload protocol over libcurl.
#pragma once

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

typedef struct _Qiniu_Client {
    Qiniu_Buffer respHeader;  // header block of the last response
    Qiniu_Buffer b;           // body of the last response
    char* errorMessage;       // owned; backs Qiniu_Error.message until the next call
    int initialised;
} Qiniu_Client;

typedef struct _Qiniu_Error {
    int code;
    const char* message;
} Qiniu_Error;

typedef struct _Qiniu_Io_PutRet {
    const char* hash;
    const char* key;
    const char* persistentID;
} Qiniu_Io_PutRet;

typedef struct _Qiniu_Io_PutExtra Qiniu_Io_PutExtra;

// Selects the South China zone's upload host for the process. The argument is accepted for the
// call's shape; uploads always use HTTPS.
void Qiniu_Use_Zone_Huanan(Qiniu_Bool useHttps);
void Qiniu_Client_InitNoAuth(Qiniu_Client* self, size_t bufSize);
void Qiniu_Client_Cleanup(Qiniu_Client* self);

// Uploads localFile under key (a null key lets the server name the object by its hash). Code 200
// on success; the message stays valid until the next call on the client or its cleanup.
Qiniu_Error Qiniu_Io_PutFile(Qiniu_Client* self, Qiniu_Io_PutRet* ret, const char* uptoken,
                             const char* key, const char* localFile, Qiniu_Io_PutExtra* extra);

}  // extern "C"
