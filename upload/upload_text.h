// A key or a local file name on its way to the upload, as narrow text in the ANSI code page (the
// form zolvane-cli gets and the storage client takes). A front-end that holds wide text (the
// dialog) converts it here, without loss or not at all: a character the locale cannot hold would
// otherwise become '?' and name another object or file than the one typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct UploadText {
    // None when the text could not be converted at all (an unknown code page): the storage
    // client is handed no text, and reports show "(null)".
    std::optional<std::string> text;
    // Set when the locale cannot hold the text as typed: why, for the user, naming the text with
    // what cannot be held escaped. text then holds that escaped form, for the report lines, and
    // the upload refuses to send anything.
    std::string refusal;
};

// The text for the storage client: null when absent.
const char* TextOrNull(const UploadText& text);

// The dialog's fields, converted to the thread's ANSI code page. A local file name in double
// quotes, as Explorer's "Copy as path" gives it, is taken without them.
UploadText KeyText(std::wstring_view typed);
UploadText LocalFileText(std::wstring_view typed);
