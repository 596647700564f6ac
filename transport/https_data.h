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

private:
    std::wstring m_strUrl;
    std::wstring m_strParams;  // kept for the caller's record; never sent
};
