// The client record's life cycle, without a network.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/qiniu/qiniu.h"
#include "platform/qiniu/zone.h"

namespace {

TEST(Client, InitialisedBuffersReadAsEmptyText) {
    Qiniu_Client client;
    std::memset(&client, 0xA5, sizeof client);  // as a member no constructor set
    Qiniu_Client_InitNoAuth(&client, 1024);
    EXPECT_STREQ(Qiniu_Buffer_CStr(&client.respHeader), "");
    EXPECT_STREQ(Qiniu_Buffer_CStr(&client.b), "");
    EXPECT_EQ(client.stallSeconds, QINIU_DEFAULT_STALL_SECONDS);
    Qiniu_Client_Cleanup(&client);
}

TEST(Client, CleanupAcceptsZeroedAndReleasedRecords) {
    Qiniu_Client client{};
    Qiniu_Client_Cleanup(&client);
    Qiniu_Client_InitNoAuth(&client, 0);
    Qiniu_Client_Cleanup(&client);
    Qiniu_Client_Cleanup(&client);
    EXPECT_STREQ(Qiniu_Buffer_CStr(&client.b), "");
}

// A released client must fail as a value, not touch freed storage.
TEST(Client, UploadOnAReleasedClientFailsWithoutARequest) {
    Qiniu_Client client;
    Qiniu_Client_InitNoAuth(&client, 1024);
    Qiniu_Client_Cleanup(&client);
    Qiniu_Io_PutRet ret{};
    Qiniu_Error error = Qiniu_Io_PutFile(&client, &ret, "token", "key", "/etc/hostname", nullptr);
    EXPECT_EQ(error.code, Qiniu_Err_InvalidArgument);
    EXPECT_NE(std::strstr(error.message, "not initialised"), nullptr);

    error = Qiniu_Io_PutFile(nullptr, &ret, "token", "key", "/etc/hostname", nullptr);
    EXPECT_EQ(error.code, Qiniu_Err_InvalidArgument);
}

// A negative cap on the rate is a caller's mistake, refused by both uploads before any request.
TEST(Client, NegativeRateIsRefusedBeforeAnyRequest) {
    Qiniu_Client client;
    Qiniu_Client_InitNoAuth(&client, 0);
    // Were a request made, it would find nothing listening there.
    ASSERT_TRUE(Qiniu_Client_SetUpHost(&client, "https://127.0.0.1:9"));
    Qiniu_Io_PutExtra form{};
    form.bytesPerSecond = -1;
    Qiniu_Rio_PutExtra parts{};
    parts.bytesPerSecond = -1;
    // Each message lasts until the client's next call.
    for (const bool resumable : {false, true}) {
        const Qiniu_Error error =
            resumable ? Qiniu_Rio_PutFile(&client, nullptr, "token", "key", "/etc/hostname", &parts)
                      : Qiniu_Io_PutFile(&client, nullptr, "token", "key", "/etc/hostname", &form);
        EXPECT_EQ(error.code, Qiniu_Err_InvalidArgument) << resumable;
        EXPECT_NE(std::strstr(error.message, "rate cannot be negative"), nullptr) << error.message;
    }
    Qiniu_Client_Cleanup(&client);
}

// The zone the program chooses decides where uploads go, unless the client names its own host.
TEST(Client, UploadHostComesFromTheZoneUnlessTheClientNamesOne) {
    EXPECT_EQ(qiniu::ZoneUploadUrl(), "https://up-z0.qiniup.com");
    Qiniu_Use_Zone_Huanan(0);
    EXPECT_EQ(qiniu::ZoneUploadUrl(), "https://up-z2.qiniup.com");

    Qiniu_Client client;
    Qiniu_Client_InitNoAuth(&client, 0);
    // A host that is not https is refused before anything is sent; naming none restores the
    // zone's, which a local file that does not exist then never reaches.
    ASSERT_TRUE(Qiniu_Client_SetUpHost(&client, "http://127.0.0.1:9"));
    Qiniu_Error error = Qiniu_Io_PutFile(&client, nullptr, "token", "key", "/etc/hostname", nullptr);
    EXPECT_EQ(error.code, Qiniu_Err_Settings);
    EXPECT_NE(std::strstr(error.message, "http://127.0.0.1:9"), nullptr) << error.message;
    ASSERT_TRUE(Qiniu_Client_SetUpHost(&client, nullptr));
    ASSERT_TRUE(Qiniu_Client_SetCaFile(&client, "/nonexistent/ca.pem"));
    error = Qiniu_Io_PutFile(&client, nullptr, "token", "key", "/nonexistent/file", nullptr);
    EXPECT_EQ(error.code, Qiniu_Err_LocalFile);
    Qiniu_Client_Cleanup(&client);
    EXPECT_EQ(client.upHost, nullptr);
    EXPECT_EQ(client.caFile, nullptr);
}

}  // namespace
