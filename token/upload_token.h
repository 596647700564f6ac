// The upload-token request to the record server.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "settings/settings.h"
#include "token/parking_lot.h"

// A JSON object with sorted keys.
using ReplyObject = nlohmann::json;

// Asks for a token for the parking lot, reading the settings once for the request. A failed
// request gives an object without "data": empty when no response came or a setting is missing or
// malformed, {"null":"10000"} for an empty or unreadable body. Nothing is printed: when err is
// given it receives the reason of a failure (for the caller's diagnostics; it holds no secret),
// and is emptied when a reply was read.
ReplyObject GetUploadToken(int id, std::string* err = nullptr);
ReplyObject RequestUploadToken(const ReplyObject& params, std::string* err = nullptr);
// The same with settings already read (LoadSettings), for a caller that reads them once for a
// whole job.
ReplyObject GetUploadToken(const Settings& settings, int id, std::string* err = nullptr);
ReplyObject RequestUploadToken(const Settings& settings, const ReplyObject& params,
                               std::string* err = nullptr);

// The token of a reply: "data" must be an object holding "token" as a string. False for any
// other reply, which is as useless as none.
bool TokenOf(const ReplyObject& reply, std::string* token);

// Why a reply that was read gives no token, in one line: it has no "data", or no usable token in
// it; the server's own code and message when it gives them. Never the reply's data.
std::string WhyNoToken(const ReplyObject& reply);
