// What the benchmarks of the simulated machine share: a scratch machine with its own orbx-hostd,
// the protocol driver started on it, and the bare Unix-socket echo that round trips are measured
// against.
#pragma once

#include "winhost/device_io.h"
#include "winhost/host.h"
#include "winhost/hostd_client.h"
#include "winhost/ndis.h"
#include "winhost/service.h"
#include "winhost/simulation.h"
#include "winhost/sync.h"
#include "testing/paths.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace orbx_bench {

// A fresh host root named by ORBX_HOST, served by the orbx-hostd of this build; the daemon is
// shut down and the root removed when the owner goes.
class BenchMachine {
public:
    explicit BenchMachine(const std::string& tag)
    {
        std::string pattern = "/tmp/" + tag + "-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        base_ = pattern;
        ::setenv("ORBX_HOST", (base_ / "host").c_str(), 1);
        if (!std::getenv("ORBX_HOSTD"))
            ::setenv("ORBX_HOSTD", orbx_testing::built("orbx-hostd"), 1);
    }
    ~BenchMachine()
    {
        stop_daemon();
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }
    BenchMachine(const BenchMachine&) = delete;
    BenchMachine& operator=(const BenchMachine&) = delete;

    const std::filesystem::path& base() const { return base_; }

    // Installs and starts the protocol driver's service; the adapter's instance id, or empty.
    static std::string start_protocol_driver()
    {
        using namespace winhost;
        const auto image = host_root() / "drive_c/WINDOWS/system32/QVEPROT5.SYS";
        std::filesystem::create_directories(image.parent_path());
        std::ofstream(image) << "protocol driver image";
        SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service =
            manager ? CreateService(manager, ndis::protocol_service, "Zelta Networks Protocol Driver",
                                    SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_AUTO_START,
                                    SERVICE_ERROR_NORMAL, "C:\\WINDOWS\\system32\\QVEPROT5.SYS",
                                    "PNP_TDI", nullptr, nullptr, nullptr, nullptr)
                    : nullptr;
        const bool started = service && StartService(service, 0, nullptr);
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
        RadioWatcher watcher;
        hostd::AdapterState state;
        if (!started || watcher.current(&state))
            return {};
        return state.net_cfg_instance_id;
    }

private:
    static void stop_daemon()
    {
        using namespace winhost;
        hostd::Connection c;
        if (c.open(false) != 0)
            return;
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, c.daemon_pid(), 0));
        hostd::ShutdownReply reply;
        c.call(hostd::ShutdownRequest{}, reply);
        c.close();
        if (pidfd < 0)
            return;
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, 10000);
        ::close(pidfd);
    }

    std::filesystem::path base_;
};

inline bool full_read(int fd, void* p, std::size_t n)
{
    auto* b = static_cast<char*>(p);
    while (n > 0) {
        const ssize_t r = ::read(fd, b, n);
        if (r <= 0)
            return false;
        b += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

inline bool full_write(int fd, const void* p, std::size_t n)
{
    const auto* b = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t r = ::write(fd, b, n);
        if (r <= 0)
            return false;
        b += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// \\.\QVEPROT5 opened and bound to the adapter, asked as the chipset library asks it: one
// 556-byte request block per query, overlapped.
class RawProtocolDevice {
public:
    explicit RawProtocolDevice(const std::string& adapter_id)
    {
        using namespace winhost;
        device_ = CreateFile(ndis::protocol_device_path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (device_ == INVALID_HANDLE_VALUE) {
            error_ = "cannot open \\\\.\\QVEPROT5";
            return;
        }
        ov_.hEvent = CreateEvent(TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        std::string name = std::string(ndis::adapter_device_prefix) + adapter_id;
        if (!DeviceIoControl(device_, ndis::IOCTL_BIND, name.data(),
                             static_cast<DWORD>(name.size() + 1), nullptr, 0, &bytes, &ov_))
            error_ = "cannot bind";
    }
    ~RawProtocolDevice()
    {
        if (ov_.hEvent)
            winhost::CloseHandle(ov_.hEvent);
        if (device_ != winhost::INVALID_HANDLE_VALUE)
            winhost::CloseHandle(device_);
    }
    RawProtocolDevice(const RawProtocolDevice&) = delete;
    RawProtocolDevice& operator=(const RawProtocolDevice&) = delete;

    // Why the device cannot be used; null when it can.
    const char* error() const { return error_; }

    // Queries `oid` into the buffer; false when the request itself failed. The driver's status
    // and byte counts are in `block`.
    bool query(winhost::DWORD oid, void* buffer, winhost::DWORD length, winhost::ndis::RequestBlock& block)
    {
        using namespace winhost;
        BufferRef ref(buffer);
        std::memset(&block, 0, sizeof block);
        block.request_type = ndis::RequestQuery;
        block.oid = oid;
        block.information_buffer = ref.value();
        block.information_length = length;
        DWORD bytes = 0;
        return DeviceIoControl(device_, ndis::IOCTL_NDIS_REQUEST, &block, sizeof block, &block,
                               sizeof block, &bytes, &ov_) ||
               (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(device_, &ov_, &bytes, TRUE));
    }

private:
    winhost::HANDLE device_ = winhost::INVALID_HANDLE_VALUE;
    winhost::OVERLAPPED ov_{};
    const char* error_ = nullptr;
};

// OID_802_11_SSID with a 36-byte buffer through the bare control device.
inline void measure_raw_ssid_query(benchmark::State& state, const std::string& adapter_id)
{
    RawProtocolDevice device(adapter_id);
    if (device.error()) {
        state.SkipWithError(device.error());
        return;
    }
    winhost::ndis::Ssid ssid{};
    winhost::ndis::RequestBlock block{};
    for (auto _ : state) {
        if (!device.query(winhost::ndis::OID_802_11_SSID, &ssid, sizeof ssid, block)) {
            state.SkipWithError("the request failed");
            break;
        }
        benchmark::DoNotOptimize(block);
    }
}

enum class EchoPeer { process, thread };

// Round trips of request_size bytes out and reply_size bytes back over a Unix socket pair, to a
// peer that only echoes: the floor a round trip to orbx-hostd is measured against.
inline void measure_echo(benchmark::State& state, std::size_t request_size, std::size_t reply_size,
                         EchoPeer peer)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    auto serve = [request_size, reply_size](int fd) {
        std::string in(request_size, '\0'), out(reply_size, '\0');
        while (full_read(fd, in.data(), in.size()) && full_write(fd, out.data(), out.size())) {
        }
    };
    pid_t child = -1;
    std::thread thread;
    if (peer == EchoPeer::process) {
        child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            serve(fds[1]);
            ::_exit(0);
        }
        ::close(fds[1]);
        fds[1] = -1;
    } else {
        thread = std::thread(serve, fds[1]);
    }
    std::string request(request_size, '\0'), reply(reply_size, '\0');
    for (auto _ : state) {
        if (child < 0 && peer == EchoPeer::process) {
            state.SkipWithError("fork failed");
            break;
        }
        if (!full_write(fds[0], request.data(), request.size()) ||
            !full_read(fds[0], reply.data(), reply.size())) {
            state.SkipWithError("echo failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.counters["request_bytes"] = static_cast<double>(request_size);
    state.counters["reply_bytes"] = static_cast<double>(reply_size);
    ::shutdown(fds[0], SHUT_RDWR);
    if (thread.joinable())
        thread.join();
    ::close(fds[0]);
    if (fds[1] >= 0)
        ::close(fds[1]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
}

}  // namespace orbx_bench
