// How the record server's answer becomes a ReplyObject: the body's bytes, decoded by their
// declared character set, read as JSON. Pure, so every kind of answer can be tried without a
// network.
#pragma once

#include <string>

#include "token/upload_token.h"

// Deeper nesting than any record server reply needs. Deeper text is an unreadable reply, so
// that nothing that walks the object later (printing it, comparing it) recurses on a depth the
// peer chose.
constexpr int kMaxReplyDepth = 64;

// Reads the answer's text, in UTF-8: {"null":"10000"} for empty text, text that is not JSON or
// nests deeper than kMaxReplyDepth; an empty object for JSON that is not an object; otherwise the
// object. *err receives the reason when the text gives no object, and is emptied otherwise.
ReplyObject ReadRecordReply(const std::string& utf8, std::string* err);

// The body as received with the charset its header block declares (empty: none), decoded as
// the transport decodes it, then read by ReadRecordReply.
ReplyObject DecodeRecordReply(const std::string& body, const std::string& charset,
                              std::string* err);

// The fallback for an answer without readable JSON.
ReplyObject FallbackReply();
