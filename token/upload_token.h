// The upload-token request to the record server.
#pragma once

#include <nlohmann/json.hpp>

// A JSON object with sorted keys.
using ReplyObject = nlohmann::json;

// Asks for a token for the parking lot. A failed request gives an object without "data": empty
// when no response came, {"null":"10000"} for an empty or unreadable body. Settings that are
// missing or malformed are reported on standard error and give an empty object.
ReplyObject GetUploadToken(int id);
ReplyObject RequestUploadToken(const ReplyObject& params);
