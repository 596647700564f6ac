#include "transport/https_data.h"

#include <string>
#include <utility>

#include "platform/win32/win32.h"
#include "token/convert.h"
#include "token/settings.h"
#include "transport/http_client.h"

namespace {

// The URL as the calling thread's ANSI code page can hold it: a character the code page lacks
// becomes its default character. Empty when the conversion fails.
std::string UrlInThreadCodePage(const std::wstring& url) {
    const int needed =
        WideCharToMultiByte(CP_THREAD_ACP, 0, url.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    const int written = WideCharToMultiByte(CP_THREAD_ACP, 0, url.c_str(), -1, narrow.data(),
                                            needed, nullptr, nullptr);
    if (written <= 0) return {};
    narrow.resize(static_cast<std::size_t>(written) - 1);  // the count includes the terminator
    return narrow;
}

}  // namespace

CHttpsData::CHttpsData(std::wstring strUrl, std::wstring strParams)
    : m_strUrl(std::move(strUrl)), m_strParams(std::move(strParams)) {}

CHttpsData::~CHttpsData() = default;

int CHttpsData::Post(std::string& strResponse) { return Post(strResponse, nullptr); }

int CHttpsData::Post(std::string& strResponse, bool* pbDecodedUtf8) {
    strResponse.clear();
    if (pbDecodedUtf8) *pbDecodedUtf8 = false;
    const std::wstring url = AnsiToWide(UrlInThreadCodePage(m_strUrl));

    // The client lives for this call only, so every path out of it releases the client.
    WinHttpClient client(url);
    client.SetAdditionalRequestHeaders(L"Content-Type: application/x-www-form-urlencoded");
    client.SetTimeouts(0, 2000, 1500, 1500);
    Settings settings;
    std::string err;
    if (!ReadSettings(&settings, &err)) return 0;
    client.SetCaFile(settings.ca_file);
    if (!client.SendHttpRequest(L"POST")) return 0;
    strResponse = WideToAnsi(client.GetResponseContent().c_str());
    if (pbDecodedUtf8) *pbDecodedUtf8 = client.IsResponseContentUtf8();
    return 1;
}
