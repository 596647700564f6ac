#include "sandbox/record_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "sandbox/test_support.h"

namespace sandbox {
namespace {

const std::string kClient = "0123456789abcdef0123";
const std::string kKey = "fedcba9876543210";

std::string Params(const std::string& plain, const std::string& key = kKey) {
    return support::EncryptedParams(key, plain);
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

TEST(RecordCheck, JudgesRequests) {
    const std::string good = Params(R"({"parkingLotId":12345})");
    struct Case {
        const char* name;
        std::map<std::string, std::string> query;
        int status;
    };
    const Case cases[] = {
        {"good", {{"uuid", kClient}, {"params", good}, {"random", "235959"}}, 200},
        {"lower-case hex", {{"uuid", kClient}, {"params", Lower(good)}, {"random", "000105"}}, 200},
        {"negative id",
         {{"uuid", kClient}, {"params", Params(R"({"parkingLotId":-7})")}, {"random", "120000"}},
         200},
        {"other members too",
         {{"uuid", kClient},
          {"params", Params(R"({"a":"b","parkingLotId":0})")},
          {"random", "120000"}},
         200},
        {"no uuid", {{"params", good}, {"random", "120000"}}, 403},
        {"other uuid", {{"uuid", "0123456789abcdef0124"}, {"params", good}, {"random", "1"}}, 403},
        {"uuid in upper case", {{"uuid", "0123456789ABCDEF0123"}, {"params", good}}, 403},
        {"no params", {{"uuid", kClient}, {"random", "120000"}}, 400},
        {"params not hex", {{"uuid", kClient}, {"params", "XYZ"}, {"random", "120000"}}, 400},
        {"params cut short",
         {{"uuid", kClient}, {"params", good.substr(0, 30)}, {"random", "120000"}},
         400},
        {"params under another key",
         {{"uuid", kClient},
          {"params", Params(R"({"parkingLotId":12345})", "0000000000000000")},
          {"random", "120000"}},
         400},
        {"params not JSON",
         {{"uuid", kClient}, {"params", Params("parkingLotId=1")}, {"random", "120000"}},
         400},
        {"params an array",
         {{"uuid", kClient}, {"params", Params("[12345]")}, {"random", "120000"}},
         400},
        {"id a string",
         {{"uuid", kClient}, {"params", Params(R"({"parkingLotId":"12345"})")}, {"random", "1"}},
         400},
        {"id a real",
         {{"uuid", kClient}, {"params", Params(R"({"parkingLotId":1.5})")}, {"random", "120000"}},
         400},
        {"id beyond 32 bits",
         {{"uuid", kClient},
          {"params", Params(R"({"parkingLotId":2147483648})")},
          {"random", "120000"}},
         400},
        {"no id", {{"uuid", kClient}, {"params", Params("{}")}, {"random", "120000"}}, 400},
        {"no random", {{"uuid", kClient}, {"params", good}}, 400},
        {"random of five digits", {{"uuid", kClient}, {"params", good}, {"random", "12000"}}, 400},
        {"random of seven digits",
         {{"uuid", kClient}, {"params", good}, {"random", "1200000"}},
         400},
        {"random not digits", {{"uuid", kClient}, {"params", good}, {"random", "12a000"}}, 400},
    };
    for (const Case& c : cases) {
        RecordVerdict v = CheckTokenRequest(c.query, kClient, kKey);
        EXPECT_EQ(v.status, c.status) << c.name << ": " << v.msg;
        EXPECT_FALSE(v.msg.empty()) << c.name;
    }
}

}  // namespace
}  // namespace sandbox
