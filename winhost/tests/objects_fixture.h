// Shared by the kernel-object and process tests: a fresh host root per test, a check that nothing
// is left behind, and children made of this very test program in a given role.
#pragma once

#include "winhost/cmdline.h"
#include "winhost/error.h"
#include "winhost/files.h"
#include "winhost/handles.h"
#include "winhost/named_objects.h"
#include "winhost/process.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace objects_test {

namespace fs = std::filesystem;

constexpr std::string_view role_switch = "--orbx-child=";
constexpr winhost::DWORD child_timeout_ms = 20000;  // a bound for waits that must succeed

// This program's arguments as the kernel holds them (usable before main runs).
inline std::vector<std::string> own_arguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return arguments;
}

// The role this process was started in ("" for the test run itself) and the role's arguments.
inline std::string own_role(std::vector<std::string>& role_arguments)
{
    auto arguments = own_arguments();
    if (arguments.size() < 2 || !arguments[1].starts_with(role_switch))
        return {};
    role_arguments.assign(arguments.begin() + 2, arguments.end());
    return arguments[1].substr(role_switch.size());
}

inline fs::path own_program() { return fs::read_symlink("/proc/self/exe"); }

// Names in /dev/shm that belong to the current host root.
inline std::vector<std::string> shm_leftovers()
{
    const std::string prefix = winhost::detail::shm_prefix().substr(1);  // without the '/'
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/dev/shm"))
        if (entry.path().filename().native().starts_with(prefix))
            found.push_back(entry.path().filename().native());
    return found;
}

// Closes a handle when it goes.
class Handle {
public:
    explicit Handle(winhost::HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&&) = delete;
    winhost::HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset(winhost::HANDLE handle = nullptr)
    {
        if (handle_)
            winhost::CloseHandle(handle_);
        handle_ = handle;
    }

private:
    winhost::HANDLE handle_;
};

// A child process running this test program in a role; killed and waited for if still running
// when it goes, so that no test leaves a process behind.
class Child {
public:
    Child(const std::string& role, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{own_program().native(), std::string(role_switch) + role};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto line = winhost::make_command_line(argv);
        EXPECT_TRUE(line.has_value());
        const std::string application = winhost::to_windows_path(own_program());
        ok_ = line &&
            winhost::CreateProcess(application.c_str(), line->c_str(), winhost::FALSE, 0, nullptr,
                                   nullptr, nullptr, &info_);
        EXPECT_TRUE(ok_) << "CreateProcess: " << winhost::GetLastError();
    }
    ~Child()
    {
        if (!ok_)
            return;
        if (winhost::WaitForSingleObject(info_.hProcess, 0) != winhost::WAIT_OBJECT_0)
            winhost::TerminateProcess(info_.hProcess, 1);
        winhost::WaitForSingleObject(info_.hProcess, winhost::INFINITE);
        winhost::CloseHandle(info_.hThread);
        winhost::CloseHandle(info_.hProcess);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return ok_; }
    winhost::HANDLE process() const { return info_.hProcess; }
    winhost::HANDLE thread() const { return info_.hThread; }
    winhost::DWORD pid() const { return info_.dwProcessId; }

    // Waits for the child to end and answers its exit code (STILL_ACTIVE if it did not end).
    winhost::DWORD exit_code()
    {
        winhost::DWORD code = winhost::STILL_ACTIVE;
        if (winhost::WaitForSingleObject(info_.hProcess, child_timeout_ms) ==
            winhost::WAIT_OBJECT_0)
            winhost::GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

private:
    winhost::PROCESS_INFORMATION info_{};
    bool ok_ = false;
};

// Each test gets a fresh host root and must leave no handle and no shared memory behind.
class HostRootTest : public ::testing::Test {
protected:
    void SetUp() override { handles_before_ = winhost::open_handle_count(); }
    void TearDown() override
    {
        EXPECT_EQ(winhost::open_handle_count(), handles_before_) << "a handle was left open";
        EXPECT_EQ(shm_leftovers(), std::vector<std::string>{}) << "shared memory left behind";
    }

    orbx_testing::TempHostRoot host_{"orbx-objects"};
    const fs::path base_ = host_.base();
    std::size_t handles_before_ = 0;
};

}  // namespace objects_test
