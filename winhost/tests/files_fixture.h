// A fresh host root and scratch folder per test, removed afterwards; the current directory and
// the attribute-store choice are restored.
#pragma once

#include "winhost/files.h"
#include "winhost/host.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace winhost_test {

namespace fs = std::filesystem;

class TempHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("ORBX_ATTRIBUTE_STORE");
        cwd_ = fs::current_path();
        drive_c_ = winhost::host_root() / "drive_c";
        scratch_ = base_ / "scratch";
        fs::create_directory(scratch_);
    }
    void TearDown() override
    {
        fs::current_path(cwd_);
        unsetenv("ORBX_ATTRIBUTE_STORE");
    }

    static void write_file(const fs::path& file, std::string_view content)
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    static std::string read_file(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The Windows name of a native path, for the calls under test.
    static std::string win(const fs::path& native) { return winhost::to_windows_path(native); }

    orbx_testing::TempHostRoot host_{"orbx-files"};
    const fs::path base_ = host_.base();
    fs::path drive_c_;
    fs::path scratch_;  // outside the host root: reached through Z:

private:
    fs::path cwd_;
};

}  // namespace winhost_test
