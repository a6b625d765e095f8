// Scratch folders and host roots for tests: made fresh, gone with everything in them when their
// owner goes.
#pragma once

#include "testing/processes.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace orbx_testing {

class TempDir {
public:
    explicit TempDir(const std::string& tag = "orbx-test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A host root at <scratch folder>/host, named by ORBX_HOST while the owner lives. A simulated
// machine a test left running in it (programs start one on demand) is stopped with it.
class TempHostRoot {
public:
    explicit TempHostRoot(const std::string& tag = "orbx-host") : dir_(tag)
    {
        ::setenv("ORBX_HOST", root().c_str(), 1);
    }
    ~TempHostRoot()
    {
        ::unsetenv("ORBX_HOST");
        signal_programs(root(), "orbx-hostd", SIGTERM);
    }

    // The scratch folder that holds the root; tests may keep other files there.
    const std::filesystem::path& base() const { return dir_.path(); }
    std::filesystem::path root() const { return dir_.path() / "host"; }

private:
    TempDir dir_;
};

}  // namespace orbx_testing
