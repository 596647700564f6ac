#include "platform/qiniu/local_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "platform/qiniu/client_test_support.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using qiniu_test::Contains;

// A socket file that stays bound while the object lives.
struct BoundSocket {
    int fd = -1;
    explicit BoundSocket(const fs::path& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~BoundSocket() {
        if (fd >= 0) ::close(fd);
    }
};

struct Opened {
    bool ok = false;
    os::File file;
    os::FileStamp stamp;
    std::string err;
};

// Opens on a thread of its own, so that an open() that blocks fails the test instead of hanging
// it: after the wait, a writer opens the FIFO and lets the blocked call return.
Opened OpenWithin(const std::string& path, std::chrono::seconds wait) {
    auto opened = std::async(std::launch::async, [path] {
        Opened o;
        o.ok = qiniu::OpenRegularFile(path.c_str(), &o.file, &o.stamp, &o.err);
        return o;
    });
    if (opened.wait_for(wait) == std::future_status::timeout) {
        ADD_FAILURE() << "open() blocked on " << path;
        int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        Opened o = opened.get();
        if (writer >= 0) ::close(writer);
        return o;
    }
    return opened.get();
}

TEST(OpenRegularFile, RefusesEverythingButARegularFileWithoutBlocking) {
    zolvane_test::TempDir dir;
    const fs::path fifo = dir.path() / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socket_path = dir.path() / "socket.jpg";
    BoundSocket socket(socket_path);
    ASSERT_GE(socket.fd, 0);
    fs::create_directory(dir.path() / "folder.jpg");
    const fs::path regular = dir.path() / "photo.jpg";
    std::ofstream(regular, std::ios::binary) << "12345";

    const struct {
        std::string path;
        const char* why;  // empty: opened
    } cases[] = {
        {fifo.string(), "it is a FIFO (named pipe), not a regular file"},
        {"/dev/null", "it is a character device, not a regular file"},
        {"/dev/zero", "it is a character device, not a regular file"},
        {(dir.path() / "folder.jpg").string(), "it is a directory, not a regular file"},
        {socket_path.string(), "it is a socket, not a regular file"},
        {(dir.path() / "missing.jpg").string(), "No such file or directory"},
        {regular.string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Opened o = OpenWithin(c.path, std::chrono::seconds(5));
        if (*c.why == '\0') {
            ASSERT_TRUE(o.ok) << o.err;
            EXPECT_EQ(o.stamp.size, 5);
            // Reads block again: O_NONBLOCK was only for open().
            const int fd = static_cast<int>(o.file.native());
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
            continue;
        }
        EXPECT_FALSE(o.ok);
        EXPECT_FALSE(o.file.IsOpen());
        EXPECT_EQ(o.err, "cannot read local file \"" + c.path + "\": " + c.why);
    }
}

// What was read must be the file: a file that ends later or changes its length is refused.
TEST(ExpectEndOfFile, RefusesAFileThatReadsPastItsStatedSize) {
    zolvane_test::TempDir dir;
    const fs::path path = dir.path() / "growing.jpg";
    const struct {
        const char* name;
        std::string path;
        const char* change;  // "grow", "shrink", "rewrite" or none, after the stated size was read
        bool ok;
        const char* why;
    } cases[] = {
        {"unchanged", path.string(), "", true, ""},
        {"grown", path.string(), "grow", false, "more than its stated size of 4 bytes"},
        {"shrunk", path.string(), "shrink", false, "size changed from 4 to 2 bytes"},
        {"rewritten in place", path.string(), "rewrite", false, "modified while it was read"},
        // States 0 bytes and holds a few hundred.
        {"a file under /proc", "/proc/self/status", "", false, "more than its stated size of 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "abcd";
        os::File file;
        os::FileStamp stamp;
        std::string err;
        ASSERT_TRUE(qiniu::OpenRegularFile(c.path.c_str(), &file, &stamp, &err)) << err;
        const std::int64_t size = stamp.size;
        std::string content(static_cast<std::size_t>(size), '\0');
        ASSERT_EQ(qiniu::ReadFileAt(file, c.path.c_str(), content.data(), content.size(), 0, &err),
                  size);
        if (std::strcmp(c.change, "grow") == 0) std::ofstream(path, std::ios::app) << "e";
        if (std::strcmp(c.change, "shrink") == 0) fs::resize_file(path, 2);
        if (std::strcmp(c.change, "rewrite") == 0) {
            zolvane_test::RewriteInPlace(path, "wxyz");
        }
        EXPECT_EQ(qiniu::ExpectEndOfFile(file, c.path.c_str(), stamp, &err), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(Contains(err, "cannot read local file \"" + c.path + "\": ")) << err;
            EXPECT_TRUE(Contains(err, c.why)) << err;
        }
    }
}

}  // namespace
