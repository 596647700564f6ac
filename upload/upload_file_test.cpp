// Which upload a file takes.
#include "upload/upload_file.h"

#include <gtest/gtest.h>

namespace {

TEST(UploadPathTest, SizeAboveTheThresholdGoesInPartsUnlessForced) {
    constexpr std::int64_t kMiB = 1 << 20;
    constexpr std::int64_t kDefault = 8 * kMiB;
    struct Case {
        std::int64_t size;
        std::int64_t threshold;
        UploadPath path;
        bool resumable;
    };
    const Case cases[] = {
        {0, kDefault, UploadPath::kAuto, false},
        {3000, kDefault, UploadPath::kAuto, false},
        {kDefault, kDefault, UploadPath::kAuto, false},
        {kDefault + 1, kDefault, UploadPath::kAuto, true},
        {4 * kMiB + 1, 4 * kMiB, UploadPath::kAuto, true},
        {std::int64_t{1} << 40, INT64_MAX, UploadPath::kAuto, false},
        {3000, kDefault, UploadPath::kResumable, true},
        {0, kDefault, UploadPath::kResumable, true},
        {std::int64_t{1} << 40, kDefault, UploadPath::kForm, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UsesResumableUpload(c.size, c.threshold, c.path), c.resumable)
            << c.size << " " << c.threshold << " " << static_cast<int>(c.path);
    }
}

}  // namespace
