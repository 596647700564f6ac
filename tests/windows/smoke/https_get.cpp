// https_get HOST CA_FILE EXPECTED: fetches https://HOST:PORT/hello.txt with libcurl over
// Schannel, trusting only the CAs in CA_FILE, and succeeds when libcurl's result is EXPECTED; a
// success must also bring status 200 and the body https_peer serves. PORT and the body are read
// from the files "port" and "body" in the working directory.

#include <curl/curl.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size) - 1);
    return out;
}

size_t Append(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: https_get HOST CA_FILE EXPECTED_CURLCODE\n");
        return 2;
    }
    const std::string host = Utf8(argv[1]);
    const std::string ca_file = Utf8(argv[2]);
    const long expected = std::wcstol(argv[3], nullptr, 10);
    int port = 0;
    std::string expected_body;
    if (!(std::ifstream("port") >> port) || !std::getline(std::ifstream("body"), expected_body)) {
        std::fprintf(stderr, "https_get: no port or body file in the working directory\n");
        return 2;
    }
    const std::string url = "https://" + host + ":" + std::to_string(port) + "/hello.txt";

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 2;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return 2;
    std::string body;
    char error[CURL_ERROR_SIZE] = "";
    bool set = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str()) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L) == CURLE_OK;
    if (!set) return 2;
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_global_cleanup();

    std::printf("GET %s with CA file %s: result %d (%s%s%s), HTTP %ld, %zu bytes\n", url.c_str(),
                ca_file.c_str(), static_cast<int>(result), curl_easy_strerror(result),
                error[0] != '\0' ? ": " : "", error, status, body.size());
    const bool page = status == 200 && body == expected_body + "\n";
    const bool ok = result == expected && (result != CURLE_OK || page);
    std::printf("%s: expected result %ld\n", ok ? "PASS" : "FAIL", expected);
    return ok ? 0 : 1;
}
