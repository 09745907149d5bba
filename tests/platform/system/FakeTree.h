#pragma once

// A folder of files that imitates the kernel's trees (/proc, /sys, /dev,
// /etc) for the Linux implementations, removed when the test ends.

#include "support/TemporaryFolder.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lorvane::testing {

class FakeTree {
public:
    FakeTree()
        : folder_("lorvane-system-tree")
    {
    }

    const std::string& path() const { return folder_.path(); }
    std::string path(const std::string& relative) const { return folder_.path() + "/" + relative; }

    // Writes a file, making its folders.
    void write(const std::string& relative, const std::string& contents) const
    {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        TemporaryFolder::write(path(relative), contents);
    }
    void write(const std::vector<std::pair<std::string, std::string>>& files) const
    {
        for (const auto& [relative, contents] : files)
            write(relative, contents);
    }
    void makeFolder(const std::string& relative) const { std::filesystem::create_directories(path(relative)); }
    // A symbolic link at `relative` to `target` (taken as it is).
    void link(const std::string& relative, const std::string& target) const
    {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        std::filesystem::create_symlink(target, path(relative));
    }

private:
    TemporaryFolder folder_;
};

}
