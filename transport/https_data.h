// One request to the record server: posts the URL with an empty body and hands back the
// response body as narrow text in the ANSI code page.
#pragma once

#include <string>

class CHttpsData {
public:
    CHttpsData(std::wstring strUrl, std::wstring strParams);
    virtual ~CHttpsData();

    // PEM file of trusted authorities used instead of the system's; empty (the default): the
    // system's. The caller holds the settings; the request reads none itself.
    void SetCaFile(std::string caFile);

    // 1 when a response arrived (any status), with its body in strResponse; 0 otherwise, with
    // strResponse empty and the reason in GetLastError.
    int Post(std::string& strResponse);
    // The same, and puts the body's text in UTF-8 in *pstrUtf8 as well: the ANSI code page may
    // lack characters the server sent, which the UTF-8 form keeps.
    int Post(std::string& strResponse, std::string* pstrUtf8);

    // Why the last Post brought no response, for diagnostics; empty after one that did. Holds
    // neither the URL's query nor any header or body content.
    const std::string& GetLastError() const { return m_strLastError; }

private:
    std::wstring m_strUrl;
    std::wstring m_strParams;  // kept for the caller's record; never sent
    std::string m_strCaFile;
    std::string m_strLastError;
};
