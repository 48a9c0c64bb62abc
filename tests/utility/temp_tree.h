// A temporary folder for the folder tests, and a volumes folder beside it whose entry "Scratch"
// makes colon paths start at the root: Scratch:tmp:x is /tmp/x. So every folder the tests make
// lies below the temporary folder, never below /Users or /Volumes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace utility_testing {

class TempTree {
  public:
    TempTree() {
        char pattern[] = "/tmp/quill-utility-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        root_ = made != nullptr ? made : "/tmp/quill-utility-unmade";
        volumes_ = root_ + "/volumes";
        std::filesystem::create_directory(volumes_);
        std::filesystem::create_directory(volumes_ + "/Scratch");
        std::filesystem::create_directory(volumes_ + "/Disk");
        work_ = root_ + "/work";
        std::filesystem::create_directory(work_);
    }
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    const char* volumes() const { return volumes_.c_str(); }
    // The POSIX path below the work folder.
    std::string posix(const std::string& relative) const {
        return relative.empty() ? work_ : work_ + "/" + relative;
    }
    // The colon path of posix(relative), through the Scratch volume.
    std::string colon(const std::string& relative) const {
        std::string path = "Scratch" + posix(relative);
        std::replace(path.begin(), path.end(), '/', ':');
        return path;
    }
    static bool isFolder(const std::string& path) {
        struct stat status;
        return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }

  private:
    std::string root_;
    std::string volumes_;
    std::string work_;
};

}  // namespace utility_testing
