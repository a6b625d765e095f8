// A fresh host root and a fresh orbx-hostd per test. Tear-down stops the daemon and checks that
// nothing is left behind: no process started for this host root (daemon, service processes)
// and no shared-memory object of its host root.
#pragma once

#include "testing/paths.h"
#include "testing/processes.h"
#include "testing/temp_host_root.h"
#include "testing/wait.h"
#include "winhost/error.h"
#include "winhost/hostd_client.h"
#include "winhost/named_objects.h"
#include "winhost/service.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace hostd_test {

namespace fs = std::filesystem;
using namespace winhost;
using orbx_testing::processes_of;

inline std::set<std::string> shm_entries()
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev/shm", ec))
        names.insert(e.path().filename().string());
    return names;
}

// Waits until the process has ended (it need not be our child); false on timeout.
inline bool wait_gone(pid_t pid, int timeout_ms)
{
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return true;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, timeout_ms);
    ::close(fd);
    return n > 0;
}

class HostdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("ORBX_HOSTD", orbx_testing::built("orbx-hostd"), 1);
        ::unsetenv("ORBX_LIMITED_USER");
    }

    void TearDown() override
    {
        close_manager();
        stop_daemon();
        for (pid_t pid : processes_of(root_)) {
            if (!wait_gone(pid, 5000)) {
                ADD_FAILURE() << "process " << pid << " of the host root was left running";
                ::kill(pid, SIGKILL);
            }
        }
        // The daemon and its service processes write to run/hostd.log; a sanitizer report there
        // is a failure of this test too.
        std::ifstream log(root_ / "run/hostd.log");
        const std::string text((std::istreambuf_iterator<char>(log)),
                               std::istreambuf_iterator<char>());
        for (const char* mark : {"Sanitizer", "runtime error:"})
            if (text.find(mark) != std::string::npos)
                ADD_FAILURE() << "orbx-hostd's log reports a fault:\n" << text;
        // Shared memory of this host root carries its prefix (other tests may be running).
        std::string prefix = winhost::detail::shm_prefix();
        if (!prefix.empty() && prefix[0] == '/')
            prefix.erase(0, 1);
        for (const std::string& name : shm_entries())
            if (!prefix.empty() && name.rfind(prefix, 0) == 0)
                ADD_FAILURE() << "shared memory object left behind: " << name;
        ::unsetenv("ORBX_LIMITED_USER");
    }

    // Stops the daemon of the root (if one runs) and waits until it is gone.
    void stop_daemon()
    {
        hostd::Connection c;
        if (c.open(false))
            return;
        const pid_t pid = static_cast<pid_t>(c.daemon_pid());
        hostd::ShutdownReply reply;
        EXPECT_EQ(c.call(hostd::ShutdownRequest{}, reply), ERROR_SUCCESS);
        c.close();
        EXPECT_TRUE(wait_gone(pid, 10000)) << "orbx-hostd did not stop";
    }

    pid_t daemon_pid()
    {
        hostd::Connection c;
        return c.open(true) ? 0 : static_cast<pid_t>(c.daemon_pid());
    }

    // ImagePath of the test service with arguments.
    static std::string test_service_image(const std::string& args)
    {
        return std::string("\"") + orbx_testing::built("orbx-test-service") + "\"" + (args.empty() ? "" : " ") + args;
    }

    SC_HANDLE manager()
    {
        if (!manager_)
            manager_ = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        return manager_;
    }

    // Creates an own-process, demand-start test service and returns a handle with all access.
    SC_HANDLE create_test_service(const std::string& name, const std::string& args = "")
    {
        SC_HANDLE s = CreateService(manager(), name, name + " display", SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                    SERVICE_ERROR_NORMAL, test_service_image(args), "", nullptr,
                                    nullptr, nullptr, nullptr);
        EXPECT_NE(s, nullptr) << "CreateService: " << GetLastError();
        return s;
    }

    static SERVICE_STATUS_PROCESS status_of(SC_HANDLE service)
    {
        SERVICE_STATUS_PROCESS s{};
        DWORD needed = 0;
        EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                         reinterpret_cast<BYTE*>(&s), sizeof s, &needed))
            << GetLastError();
        return s;
    }

    // Service states have no event to wait on (callers poll, as on Windows): polls until the
    // state is reached or the time is up.
    static bool wait_state(SC_HANDLE service, DWORD state, int timeout_ms = 10000)
    {
        return orbx_testing::eventually(
            [&] { return status_of(service).dwCurrentState == state; },
            std::chrono::milliseconds(timeout_ms));
    }

    void close_manager()
    {
        if (manager_)
            CloseServiceHandle(manager_);
        manager_ = nullptr;
    }

    orbx_testing::TempHostRoot host_{"orbx-hostd"};
    const fs::path base_ = host_.base();
    const fs::path root_ = host_.root();
    SC_HANDLE manager_ = nullptr;
};

}  // namespace hostd_test
