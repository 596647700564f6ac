// A folder walked to its end, for the walk's tests on every system.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/os/walk.h"

namespace zolvane_test {

// Every entry of a walk by its relative name. Each name comes once, and its path is the root
// joined with the names of its relative one by one, as OpenRegularFile takes it.
inline std::map<std::string, os::WalkEntry> WalkAll(const std::string& root) {
    std::map<std::string, os::WalkEntry> entries;
    os::FileWalk walk(root);
    os::WalkEntry entry;
    // A walk that followed a link back up would go on until the paths grow too long.
    for (int count = 0; walk.Next(&entry); ++count) {
        if (count == 1000) {
            ADD_FAILURE() << "the walk of " << root << " does not end";
            break;
        }
        std::string path = root;
        for (std::size_t at = 0; !entry.relative.empty() && at != std::string::npos;) {
            const std::size_t slash = entry.relative.find('/', at);
            path = os::JoinPath(path, entry.relative.substr(at, slash - at));
            at = slash == std::string::npos ? slash : slash + 1;
        }
        EXPECT_EQ(entry.path, path) << entry.relative;
        EXPECT_TRUE(entries.emplace(entry.relative, entry).second) << "twice: " << entry.relative;
    }
    EXPECT_FALSE(walk.Next(&entry)) << "more after the end of " << root;
    return entries;
}

// Two folders x and y under root, a file f in each, and outside them a file the walk must never
// reach: the tree in which a folder is swapped for a link while the walk runs.
struct TwinFolders {
    std::filesystem::path root;
    std::filesystem::path outside;
};
inline TwinFolders MakeTwinFolders(const std::filesystem::path& dir) {
    TwinFolders twins{dir / "captures", dir / "outside"};
    for (const char* name : {"x", "y"}) {
        std::filesystem::create_directories(twins.root / name);
        std::ofstream(twins.root / name / "f") << name;
    }
    std::filesystem::create_directories(twins.outside);
    std::ofstream(twins.outside / "secret") << "not for upload";
    return twins;
}

}  // namespace zolvane_test
