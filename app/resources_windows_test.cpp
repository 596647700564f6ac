// The Windows resources of the program's .rc, read back from the test program that links them
// as Windows reads them from the .exe: the version block, icon 128's images, the manifest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/resource.h"
#include "version.h"
#include "platform/win32/winuser.h"

namespace {

// The null module stands for the running program, so the block comes from this test's own .exe. An
// empty vector reports failure at any step, which the caller must check before it queries the
// block.
std::vector<unsigned char> VersionBlock() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    // The call returns 0 on failure and the buffer size when the path was cut short, so MAX_PATH
    // means a truncated name that must not be opened.
    if (length == 0 || length == MAX_PATH) return {};
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return {};
    std::vector<unsigned char> block(size);
    if (!::GetFileVersionInfoW(path, 0, size, block.data())) return {};
    return block;
}

// The path's 080404b0 is language 0x0804 followed by code page 0x04b0, which is 1200. A missing
// entry gives an empty string, so the comparison fails instead of reading a null pointer. The
// value points into the block and is copied up to its terminator.
std::wstring StringEntry(std::vector<unsigned char>& block, const std::wstring& name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = L"\\StringFileInfo\\080404b0\\" + name;
    if (!::VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return {};
    return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(ResourcesWindowsTest, TheVersionBlockNamesTheProgramInChineseWithUnicodeStrings) {
    std::vector<unsigned char> block = VersionBlock();
    ASSERT_FALSE(block.empty());
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    // Each DWORD packs two 16-bit parts, the first in the high word: 2 and 3 would give
    // 0x00020003.
    constexpr DWORD kHigh = (ZOLVANE_VERSION_MAJOR << 16) | ZOLVANE_VERSION_MINOR;
    constexpr DWORD kLow = (ZOLVANE_VERSION_PATCH << 16) | ZOLVANE_VERSION_TWEAK;
    EXPECT_EQ(fixed->dwFileVersionMS, kHigh);
    EXPECT_EQ(fixed->dwFileVersionLS, kLow);
    EXPECT_EQ(fixed->dwProductVersionMS, kHigh);
    EXPECT_EQ(fixed->dwProductVersionLS, kLow);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                                 reinterpret_cast<void**>(&translation), &length));
    // Four bytes are exactly one pair of WORDs, language then code page; a second translation
    // would make it eight.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 1200);

    EXPECT_EQ(StringEntry(block, L"FileDescription"), L"Zolvane");
    // The empty wide literal joins the narrow version literal next to it and makes the whole text
    // wide.
    EXPECT_EQ(StringEntry(block, L"FileVersion"), L"" ZOLVANE_VERSION);
    EXPECT_EQ(StringEntry(block, L"ProductVersion"), L"" ZOLVANE_VERSION);
    EXPECT_EQ(StringEntry(block, L"InternalName"), L"Zolvane.exe");
    EXPECT_EQ(StringEntry(block, L"OriginalFilename"), L"Zolvane.exe");
}

// One icon resource of 13 images: 48, 32, 24, 16 pixels at 4 and 8 bits, then 256, 48, 32, 24,
// 16 at 32 bits, in Chinese (Simplified).
TEST(ResourcesWindowsTest, Icon128HoldsTheThirteenImages) {
    HRSRC found = ::FindResourceExW(nullptr, RT_GROUP_ICON, MAKEINTRESOURCEW(IDR_MAINFRAME),
                                    MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
    ASSERT_NE(found, nullptr);
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    ASSERT_NE(loaded, nullptr);
    const auto* group = static_cast<const unsigned char*>(::LockResource(loaded));
    ASSERT_NE(group, nullptr);
    ASSERT_GE(::SizeofResource(nullptr, found), 6u);
    // The header is three little-endian WORDs with the count in the third, at bytes 4 and 5; the
    // size check above covers them.
    const int count = group[4] | (group[5] << 8);
    ASSERT_EQ(count, 13);
    // The header and 13 entries of 14 bytes take 188 bytes, which must be there before the loop
    // reads them.
    ASSERT_GE(::SizeofResource(nullptr, found), 6u + 14u * 13u);
    std::vector<std::pair<int, int>> images;  // (pixels, bits)
    for (int i = 0; i < count; ++i) {
        const unsigned char* entry = group + 6 + 14 * i;
        // A width of 256 does not fit in one byte and is stored as 0. The bit depth is the WORD at
        // offset 6.
        images.emplace_back(entry[0] == 0 ? 256 : entry[0], entry[6] | (entry[7] << 8));
    }
    const std::vector<std::pair<int, int>> expected = {
        {48, 4}, {32, 4},   {24, 4},  {16, 4},  {48, 8},  {32, 8}, {24, 8},
        {16, 8}, {256, 32}, {48, 32}, {32, 32}, {24, 32}, {16, 32}};
    EXPECT_EQ(images, expected);
    HICON icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    EXPECT_NE(icon, nullptr);
}

TEST(ResourcesWindowsTest, TheManifestAsksForCommonControlsSixAndPerMonitorDpi) {
    // Type 24 is RT_MANIFEST, and ID 1 is the one Windows uses for a program's own manifest.
    HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    ASSERT_NE(loaded, nullptr);
    // The resource has no terminator to rely on, so its size sets the string's length.
    const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                               ::SizeofResource(nullptr, found));
    // These are plain text searches, so a change of quotes, spacing or attribute order in the
    // manifest fails them even if its meaning stays the same.
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string::npos);
    EXPECT_NE(manifest.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor<"), std::string::npos);
    EXPECT_NE(manifest.find(">true/pm<"), std::string::npos);
}

}  // namespace
