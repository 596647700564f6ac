// zolvane-cli.exe's Windows resources, read from the program as Explorer reads them: the project's
// one version, the program's own name, the icon, and a console program's manifest.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "version.h"

namespace {

const wchar_t* ProgramPath() {
    static const std::wstring path = [] {
        const std::string utf8 = ZOLVANE_CLI_EXE;
        return std::wstring(utf8.begin(), utf8.end());  // a build folder's ASCII path
    }();
    return path.c_str();
}

std::vector<unsigned char> VersionBlock() {
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(ProgramPath(), &handle);
    if (size == 0) return {};
    std::vector<unsigned char> block(size);
    if (!::GetFileVersionInfoW(ProgramPath(), 0, size, block.data())) return {};
    return block;
}

std::wstring StringEntry(std::vector<unsigned char>& block, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
    if (!::VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return {};
    return static_cast<const wchar_t*>(value);
}

TEST(CliResourcesTest, TheVersionBlockGivesTheProjectsVersionUnderTheProgramsName) {
    std::vector<unsigned char> block = VersionBlock();
    ASSERT_FALSE(block.empty()) << "no version resource in " << ZOLVANE_CLI_EXE;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    constexpr DWORD kHigh = (ZOLVANE_VERSION_MAJOR << 16) | ZOLVANE_VERSION_MINOR;
    constexpr DWORD kLow = (ZOLVANE_VERSION_PATCH << 16) | ZOLVANE_VERSION_TWEAK;
    EXPECT_EQ(fixed->dwFileVersionMS, kHigh);
    EXPECT_EQ(fixed->dwFileVersionLS, kLow);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    // ZOLVANE_VERSION is the one zolvane-cli --version prints.
    EXPECT_EQ(StringEntry(block, L"FileVersion"), L"" ZOLVANE_VERSION);
    EXPECT_EQ(StringEntry(block, L"ProductVersion"), L"" ZOLVANE_VERSION);
    EXPECT_EQ(StringEntry(block, L"OriginalFilename"), L"zolvane-cli.exe");
    EXPECT_EQ(StringEntry(block, L"InternalName"), L"zolvane-cli.exe");
}

TEST(CliResourcesTest, TheProgramHasTheIconAndAConsoleProgramsManifest) {
    HMODULE program = ::LoadLibraryExW(ProgramPath(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr);
    EXPECT_NE(::FindResourceW(program, MAKEINTRESOURCEW(128), RT_GROUP_ICON), nullptr);
    HRSRC found = ::FindResourceW(program, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(found, nullptr);
    HGLOBAL loaded = ::LoadResource(program, found);
    ASSERT_NE(loaded, nullptr);
    const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                               ::SizeofResource(program, found));
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
    // File names and keys come in the user's ANSI code page: the manifest must not make it UTF-8.
    EXPECT_EQ(manifest.find("<activeCodePage"), std::string::npos) << manifest;
    ::FreeLibrary(program);
}

}  // namespace
