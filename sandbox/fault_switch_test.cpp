#include "sandbox/fault_switch.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

using std::chrono::milliseconds;

TEST(FaultSwitch, ReadsRecordFaults) {
    RecordFault f;
    std::string err;
    ASSERT_TRUE(ParseRecordFault("status=500,body=oops, it broke", &f, &err)) << err;
    EXPECT_TRUE(f.enabled);
    EXPECT_EQ(f.status, 500);
    EXPECT_EQ(f.body, "oops, it broke");

    ASSERT_TRUE(
        ParseRecordFault("type=text/html; charset=GBK,header=X-A: b c,delay=250,times=2", &f, &err))
        << err;
    EXPECT_EQ(f.content_type, "text/html; charset=GBK");
    ASSERT_EQ(f.extra_headers.size(), 1u);
    EXPECT_EQ(f.extra_headers[0].first, "X-A");
    EXPECT_EQ(f.extra_headers[0].second, "b c");
    EXPECT_EQ(f.delay, milliseconds(250));
    EXPECT_EQ(f.times, 2);

    ASSERT_TRUE(ParseRecordFault("stall", &f, &err));
    EXPECT_GE(f.delay, std::chrono::minutes(10));
    ASSERT_TRUE(ParseRecordFault("drop", &f, &err));
    EXPECT_TRUE(f.drop);
    ASSERT_TRUE(ParseRecordFault("empty", &f, &err));
    EXPECT_EQ(f.status, 200);
    EXPECT_TRUE(f.body.empty());
    EXPECT_TRUE(f.content_type.empty());
    ASSERT_TRUE(ParseRecordFault("redirect=http://127.0.0.1:1/x?a=b", &f, &err));
    EXPECT_EQ(f.redirect_to, "http://127.0.0.1:1/x?a=b");
}

TEST(FaultSwitch, ReadsStorageFaults) {
    StorageFault f;
    std::string err;
    ASSERT_TRUE(ParseStorageFault("status=599,error=server, sort of", &f, &err)) << err;
    EXPECT_EQ(f.status, 599);
    EXPECT_EQ(f.error, "server, sort of");
    ASSERT_TRUE(ParseStorageFault("status=503", &f, &err));
    EXPECT_FALSE(f.error.empty()) << "an error answer always has a text";
    ASSERT_TRUE(ParseStorageFault("wrong-hash,times=1", &f, &err));
    EXPECT_TRUE(f.wrong_hash);
    EXPECT_EQ(f.times, 1);
    ASSERT_TRUE(ParseStorageFault("stall", &f, &err));
    EXPECT_GE(f.delay, std::chrono::minutes(10));
    ASSERT_TRUE(ParseStorageFault("drop", &f, &err));
    EXPECT_TRUE(f.drop);
    EXPECT_EQ(f.part, 0);
    EXPECT_EQ(f.after_part, -1) << "a form upload's fault by default";
    ASSERT_TRUE(ParseStorageFault("part=3,times=1,status=503", &f, &err)) << err;
    EXPECT_EQ(f.part, 3);
    EXPECT_EQ(f.status, 503);
    ASSERT_TRUE(ParseStorageFault("after-part=0,drop,rate=12582912", &f, &err)) << err;
    EXPECT_EQ(f.after_part, 0);
    EXPECT_EQ(f.rate, 12582912u);
    ASSERT_TRUE(ParseStorageFault("latency=100", &f, &err)) << err;
    EXPECT_EQ(f.latency, std::chrono::milliseconds(100));
}

TEST(FaultSwitch, RefusesWhatItDoesNotKnow) {
    for (const char* words :
         {"", "stal", "status=", "status=abc", "status=5000", "status=500,", "delay=-1", "times=0",
          "drop=1", "header=novalue", "header=:v", "error=text", "wrong-hash"}) {
        RecordFault r;
        std::string err;
        EXPECT_FALSE(ParseRecordFault(words, &r, &err)) << words;
        EXPECT_FALSE(err.empty()) << words;
        EXPECT_FALSE(r.enabled) << "left unchanged: " << words;
    }
    for (const char* words : {"", "body=x", "error=text", "status=600x", "empty", "part=0",
                              "part=10001", "after-part=-1", "rate=0", "rate=fast",
                              "latency=0", "latency=1s"}) {
        StorageFault s;
        std::string err;
        EXPECT_FALSE(ParseStorageFault(words, &s, &err)) << words;
        EXPECT_FALSE(s.enabled) << words;
    }
}

}  // namespace
}  // namespace sandbox
