// The client record's life cycle, without a network.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/qiniu/qiniu.h"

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

}  // namespace
