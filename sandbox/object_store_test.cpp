#include "sandbox/object_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "sandbox/etag.h"
#include "tests/test_support.h"

namespace sandbox {
namespace {

// Keys that would leave the folder, name another file, or vanish, were they used as paths.
std::vector<std::string> HostileKeys() {
    return {
        "../x",
        "/etc/passwd",
        "a/../../b",
        "",
        ".",
        "..",
        std::string("x\0y", 3),
        "x",  // the part before the NUL above, which must stay another object
        std::string(5000, 'k'),
        std::string(300, '/'),
        "a/testUpload1.jpg",
        "上传/文件 1.jpg",
        "C:\\work\\scap.jpg",
        "\xff\xfe not UTF-8",
        "~/.ssh/id_rsa",
        "name\nwith\nlines",
    };
}

bool IsHexName(const std::string& name) {
    return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// <64 hex>.data or <64 hex>.key
bool IsStoreFile(const std::string& name) {
    std::size_t dot = name.find('.');
    return dot != std::string::npos && IsHexName(name.substr(0, dot)) &&
           (name.substr(dot) == ".data" || name.substr(dot) == ".key");
}

TEST(ObjectFileName, IsAPlainNameForEveryKey) {
    std::set<std::string> names;
    for (const std::string& key : HostileKeys()) {
        std::string name = ObjectFileName(key);
        EXPECT_TRUE(IsHexName(name)) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), HostileKeys().size()) << "two keys share a file";
}

TEST(ObjectFileName, IsTheSha256OfTheKeysBytes) {
    EXPECT_EQ(ObjectFileName(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ObjectFileName("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class ObjectStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp_.path().empty());
        std::string err;
        ASSERT_TRUE(store_.Init(&err)) << err;
    }

    ObjectStore::Commit Put(const std::string& key, const std::string& content, bool insert_only) {
        PendingObject pending;
        std::string err;
        EXPECT_TRUE(pending.Open(store_.dir(), &err)) << err;
        EXPECT_TRUE(pending.Write(content.data(), content.size()));
        EXPECT_TRUE(pending.Finish());
        return store_.Put(&pending, key, EtagOf(content), insert_only, &err);
    }

    zolvane_test::TempDir temp_;
    ObjectStore store_{temp_.path() / "objects"};
};

TEST_F(ObjectStoreTest, KeepsHostileKeysInsideItsFolder) {
    for (const std::string& key : HostileKeys()) {
        ASSERT_EQ(Put(key, "content of " + key, false), ObjectStore::Commit::kStored);
    }
    for (const std::string& key : HostileKeys()) {
        std::string content;
        ASSERT_TRUE(store_.Read(key, &content));
        EXPECT_EQ(content, "content of " + key);
    }
    // Nothing but the store's own names, and nothing outside the folder.
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(store_.dir())) {
        EXPECT_TRUE(IsStoreFile(entry.path().filename().string())) << entry.path();
        ++count;
    }
    EXPECT_EQ(count, 2 * HostileKeys().size());
    std::size_t outside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
        if (entry.path() != store_.dir()) ++outside;
    }
    EXPECT_EQ(outside, 0u);
}

TEST_F(ObjectStoreTest, InsertOnlyRefusesOtherContentButAcceptsTheSame) {
    ASSERT_EQ(Put("k", "one", true), ObjectStore::Commit::kStored);
    EXPECT_EQ(Put("k", "one", true), ObjectStore::Commit::kSameContent);
    EXPECT_EQ(Put("k", "two", true), ObjectStore::Commit::kExists);
    std::string content;
    ASSERT_TRUE(store_.Read("k", &content));
    EXPECT_EQ(content, "one");

    EXPECT_EQ(Put("k", "two", false), ObjectStore::Commit::kStored);
    ASSERT_TRUE(store_.Read("k", &content));
    EXPECT_EQ(content, "two");
}

TEST_F(ObjectStoreTest, ReadsNothingForAnUnknownKeyOrAForeignFile) {
    std::string content = "unchanged";
    EXPECT_FALSE(store_.Read("never stored", &content));
    EXPECT_EQ(content, "unchanged");

    // A data file whose key record names another key is not this key's object.
    ASSERT_EQ(Put("k", "one", false), ObjectStore::Commit::kStored);
    std::ofstream(store_.dir() / (ObjectFileName("k") + ".key"), std::ios::trunc) << "k2";
    EXPECT_FALSE(store_.Read("k", &content));
}

TEST_F(ObjectStoreTest, AnAbandonedUploadLeavesNoFile) {
    {
        PendingObject pending;
        std::string err;
        ASSERT_TRUE(pending.Open(store_.dir(), &err)) << err;
        ASSERT_TRUE(pending.Write("partial", 7));
    }
    EXPECT_TRUE(std::filesystem::is_empty(store_.dir()));
}

}  // namespace
}  // namespace sandbox
