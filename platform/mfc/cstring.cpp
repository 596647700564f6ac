#include "platform/mfc/cstring.h"

#include <cerrno>
#include <cwchar>
#include <vector>

#include "platform/mfc/resources.h"
#include "platform/win32/convert.h"

namespace {

// Stops at the first NUL, as the text it is given does.
std::wstring FromAnsi(const char* text) {
    return text == nullptr ? std::wstring() : AnsiToWide(text);
}

bool IsFlagOrWidth(wchar_t c) {
    return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0' || c == L'*' ||
           c == L'.' || (c >= L'1' && c <= L'9');
}

// Formats larger than this are taken as a failure rather than grown without end (glibc's
// vswprintf answers -1 both for a small buffer and for text it cannot convert).
constexpr size_t kMaxFormattedLength = 1 << 24;

}  // namespace

CString::CString(const wchar_t* text) : m_str(text ? text : L"") {}

CString::CString(const char* text) : m_str(FromAnsi(text)) {}

CString& CString::operator=(const wchar_t* text) {
    m_str = text ? text : L"";
    return *this;
}

CString& CString::operator=(const char* text) {
    m_str = FromAnsi(text);
    return *this;
}

BOOL CString::LoadString(UINT nID) {
    const wchar_t* text = AfxFindStringResource(nID);
    m_str = text ? text : L"";
    return m_str.empty() ? FALSE : TRUE;
}

void CString::Format(LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::FormatV(LPCWSTR format, va_list args) {
    m_str.clear();
    if (format == nullptr) {
        return;
    }
    const std::wstring translated = AfxTranslateWideFormat(format);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        errno = 0;
        const int written = std::vswprintf(buffer.data(), buffer.size(), translated.c_str(), copy);
        va_end(copy);
        if (written >= 0) {
            m_str.assign(buffer.data(), static_cast<size_t>(written));
            return;
        }
        if (errno == EILSEQ || buffer.size() >= kMaxFormattedLength) {
            return;
        }
        buffer.resize(buffer.size() * 4);
    }
}

LPWSTR CString::GetBuffer(int nMinBufLength) {
    if (nMinBufLength > 0 && static_cast<size_t>(nMinBufLength) > m_str.size()) {
        m_str.resize(static_cast<size_t>(nMinBufLength), L'\0');
    }
    return m_str.data();
}

void CString::ReleaseBuffer(int nNewLength) {
    if (nNewLength < 0) {
        m_str.resize(std::wcslen(m_str.c_str()));
    } else if (static_cast<size_t>(nNewLength) <= m_str.size()) {
        m_str.resize(static_cast<size_t>(nNewLength));
    }
}

std::wstring AfxTranslateWideFormat(LPCWSTR format) {
    std::wstring out;
    for (const wchar_t* p = format; *p != L'\0';) {
        if (*p != L'%') {
            out += *p++;
            continue;
        }
        out += *p++;
        if (*p == L'%') {
            out += *p++;
            continue;
        }
        while (*p != L'\0' && IsFlagOrWidth(*p)) {
            out += *p++;
        }
        // Length modifiers as Windows writes them, then the conversion.
        std::wstring length;
        if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
            length = L"ll";
            p += 3;
        } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
            p += 3;
        } else if (*p == L'I') {
            length = L"z";
            ++p;
        } else {
            while (*p == L'h' || *p == L'l' || *p == L'w' || *p == L'L' || *p == L'j' ||
                   *p == L'z' || *p == L't' || *p == L'q') {
                length += *p++;
            }
        }
        const wchar_t conversion = *p;
        if (conversion == L'\0') {
            out += length;
            break;
        }
        ++p;
        switch (conversion) {
            case L's':
            case L'c':
                // Windows: no modifier, l or w means wide; h means narrow.
                out += (length == L"h") ? L"" : L"l";
                out += conversion;
                break;
            case L'S':
            case L'C':
                // Windows: the other width than the format's, so narrow here.
                out += (length == L"l" || length == L"w") ? L"l" : L"";
                out += static_cast<wchar_t>(conversion == L'S' ? L's' : L'c');
                break;
            default:
                out += length;
                out += conversion;
                break;
        }
    }
    return out;
}
