#include "upload/upload_text.h"

#include "platform/win32/convert.h"

namespace {

UploadText Narrow(std::wstring_view typed, const char* what, const char* verb) {
    UploadText out;
    std::string narrow;
    if (WideToBytesExact(CP_THREAD_ACP, typed, &narrow)) {
        out.text = std::move(narrow);
        return out;
    }
    // Refused as a whole: either a character has no form here, or the code page is unknown, in
    // which case nothing converts and the text stays absent, as it always has.
    if (!WideToBytes(CP_THREAD_ACP, typed, &narrow)) return out;
    out.text = WideToBytesEscaped(CP_THREAD_ACP, typed);
    // The refusal is a message of the upload, UTF-8 as the others are; the text is narrow.
    out.refusal = std::string("the ") + what + " \"" + AnsiToUtf8(out.text->c_str()) +
                  "\" cannot be " + verb + " in the locale's character set (" +
                  CodePageCharset(CP_THREAD_ACP) + "); nothing was uploaded";
    return out;
}

}  // namespace

const char* TextOrNull(const UploadText& text) { return text.text ? text.text->c_str() : nullptr; }

UploadText KeyText(std::wstring_view typed) { return Narrow(typed, "key", "written"); }

// Explorer's "Copy as path" gives a path in double quotes; a quote anywhere else stays, for the
// system to refuse as part of the name.
UploadText LocalFileText(std::wstring_view typed) {
    if (typed.size() >= 2 && typed.front() == L'"' && typed.back() == L'"') {
        typed = typed.substr(1, typed.size() - 2);
    }
    return Narrow(typed, "local file", "named");
}
