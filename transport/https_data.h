// One request to the record server: posts the URL with an empty body and hands back the
// response body as narrow text in the ANSI code page.
#pragma once

#include <string>

class CHttpsData {
public:
    CHttpsData(std::wstring strUrl, std::wstring strParams);
    virtual ~CHttpsData();

    // 1 when a response arrived (any status), with its body in strResponse; 0 otherwise, with
    // strResponse empty.
    int Post(std::string& strResponse);
    // The same, and tells whether the body was decoded from its declared UTF-8 (the text then
    // holds the ANSI form of what was sent) or taken byte for byte in the ANSI code page: a
    // reader that wants UTF-8 must not decode the first kind a second time.
    int Post(std::string& strResponse, bool* pbDecodedUtf8);

private:
    std::wstring m_strUrl;
    std::wstring m_strParams;  // kept for the caller's record; never sent
};
