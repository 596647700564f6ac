#include "transport/https_data.h"

#include <string>
#include <utility>

#include "platform/win32/convert.h"
#include "transport/http_client.h"

namespace {

// The URL as the calling thread's ANSI code page can hold it: a character the code page lacks
// becomes its default character. Empty when the conversion fails.
std::string UrlInThreadCodePage(const std::wstring& url) {
    std::string narrow;
    if (!WideToBytes(CP_THREAD_ACP, url, &narrow)) return {};
    return narrow;
}

}  // namespace

CHttpsData::CHttpsData(std::wstring strUrl, std::wstring strParams)
    : m_strUrl(std::move(strUrl)), m_strParams(std::move(strParams)) {}

CHttpsData::~CHttpsData() = default;

void CHttpsData::SetCaFile(std::string caFile) { m_strCaFile = std::move(caFile); }

int CHttpsData::Post(std::string& strResponse) { return Post(strResponse, nullptr); }

int CHttpsData::Post(std::string& strResponse, std::string* pstrUtf8) {
    strResponse.clear();
    m_strLastError.clear();
    if (pstrUtf8) pstrUtf8->clear();
    const std::wstring url = AnsiToWide(UrlInThreadCodePage(m_strUrl));

    // The client lives for this call only, so every path out of it releases the client.
    WinHttpClient client(url);
    client.SetAdditionalRequestHeaders(L"Content-Type: application/x-www-form-urlencoded");
    client.SetTimeouts(0, 2000, 1500, 1500);
    client.SetCaFile(m_strCaFile);
    if (!client.SendHttpRequest(L"POST")) {
        m_strLastError = client.GetLastError();
        return 0;
    }
    const std::wstring text = client.GetResponseContent();
    strResponse = WideToAnsi(text.c_str());
    if (pstrUtf8 && !WideToBytes(CP_UTF8, text, pstrUtf8)) pstrUtf8->clear();
    return 1;
}
