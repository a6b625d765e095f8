// One OID query through the control device \\.\QVEPROT5 (DeviceIoControl with the 556-byte
// request block and a 36-byte SSID buffer, overlapped, as the chipset library sends it) beside a
// bare Unix-socket echo of the same sizes to a child process; and the resident memory of
// orbx-hostd running the built-in scenario. Run with --benchmark_repetitions=9 for medians.
#include "winhost/device_io.h"
#include "winhost/host.h"
#include "winhost/hostd_client.h"
#include "winhost/ndis.h"
#include "winhost/service.h"
#include "winhost/simulation.h"
#include "winhost/sync.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace winhost;
using namespace winhost::ndis;

namespace {

std::string adapter_id;

// The sizes the control device's round trip puts on the socket, each way.
std::size_t request_bytes()
{
    hostd::DeviceControlRequest r;
    r.input.resize(sizeof(RequestBlock));
    r.output_size = sizeof(RequestBlock);
    r.buffer_length = 36;
    r.buffer.resize(36);
    return sizeof(hostd::FrameHeader) + hostd::encode(r).size();
}
std::size_t reply_bytes()
{
    hostd::DeviceControlReply r;
    r.output.resize(sizeof(RequestBlock));
    r.buffer.resize(36);
    return sizeof(hostd::FrameHeader) + hostd::encode(r).size();
}

bool full_read(int fd, void* p, std::size_t n)
{
    auto* b = static_cast<char*>(p);
    while (n > 0) {
        ssize_t r = ::read(fd, b, n);
        if (r <= 0)
            return false;
        b += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool full_write(int fd, const void* p, std::size_t n)
{
    const auto* b = static_cast<const char*>(p);
    while (n > 0) {
        ssize_t r = ::write(fd, b, n);
        if (r <= 0)
            return false;
        b += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

void BM_QueryOidRoundTrip(benchmark::State& state)
{
    HANDLE device = CreateFile(protocol_device_path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        state.SkipWithError("cannot open \\\\.\\QVEPROT5");
        return;
    }
    OVERLAPPED ov{};
    ov.hEvent = CreateEvent(TRUE, FALSE, nullptr);
    DWORD bytes = 0;
    std::string name = std::string(adapter_device_prefix) + adapter_id;
    if (!DeviceIoControl(device, IOCTL_BIND, name.data(), static_cast<DWORD>(name.size() + 1),
                         nullptr, 0, &bytes, &ov)) {
        state.SkipWithError("cannot bind");
        CloseHandle(device);
        return;
    }
    Ssid ssid{};
    BufferRef ref(&ssid);
    RequestBlock block{};
    for (auto _ : state) {
        std::memset(&block, 0, sizeof block);
        block.request_type = RequestQuery;
        block.oid = OID_802_11_SSID;
        block.information_buffer = ref.value();
        block.information_length = sizeof ssid;
        if (!DeviceIoControl(device, IOCTL_NDIS_REQUEST, &block, sizeof block, &block,
                             sizeof block, &bytes, &ov) &&
            (GetLastError() != ERROR_IO_PENDING ||
             !GetOverlappedResult(device, &ov, &bytes, TRUE))) {
            state.SkipWithError("the request failed");
            break;
        }
        benchmark::DoNotOptimize(block);
    }
    CloseHandle(ov.hEvent);
    CloseHandle(device);
}
BENCHMARK(BM_QueryOidRoundTrip);

void BM_BareUnixSocketEcho(benchmark::State& state)
{
    const std::size_t in_size = request_bytes(), out_size = reply_bytes();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const pid_t echo = ::fork();
    if (echo < 0) {
        state.SkipWithError("fork failed");
        return;
    }
    if (echo == 0) {
        ::close(fds[0]);
        std::string in(in_size, '\0'), out(out_size, '\0');
        while (full_read(fds[1], in.data(), in.size()) && full_write(fds[1], out.data(), out.size())) {
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string request(in_size, '\0'), reply(out_size, '\0');
    for (auto _ : state) {
        if (!full_write(fds[0], request.data(), request.size()) ||
            !full_read(fds[0], reply.data(), reply.size())) {
            state.SkipWithError("echo failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.counters["request_bytes"] = static_cast<double>(in_size);
    state.counters["reply_bytes"] = static_cast<double>(out_size);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(echo, &status, 0);
}
BENCHMARK(BM_BareUnixSocketEcho);

// The daemon's resident set (VmRSS) while it runs the built-in scenario with its adapter started
// and the benchmarks above done; the counter is in MiB.
void BM_DaemonResidentMemory(benchmark::State& state)
{
    hostd::Connection c;
    if (c.open(false)) {
        state.SkipWithError("no daemon");
        return;
    }
    const std::string status_file = "/proc/" + std::to_string(c.daemon_pid()) + "/status";
    double rss_kib = 0;
    for (auto _ : state) {
        std::ifstream in(status_file);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmRSS:", 0) == 0)
                rss_kib = std::strtod(line.c_str() + 6, nullptr);
        benchmark::DoNotOptimize(rss_kib);
    }
    state.counters["rss_mib"] = rss_kib / 1024.0;
}
BENCHMARK(BM_DaemonResidentMemory);

bool set_up_machine()
{
    const fs::path image = host_root() / "drive_c/WINDOWS/system32/QVEPROT5.SYS";
    fs::create_directories(image.parent_path());
    std::ofstream(image) << "protocol driver image";
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service =
        manager ? CreateService(manager, protocol_service, "Zelta Networks Protocol Driver",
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
    hostd::AdapterState s;
    if (!started || watcher.current(&s))
        return false;
    adapter_id = s.net_cfg_instance_id;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/orbx-radio-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const fs::path base = pattern;
    ::setenv("ORBX_HOST", (base / "host").c_str(), 1);
    if (!std::getenv("ORBX_HOSTD"))
        ::setenv("ORBX_HOSTD", ORBX_HOSTD_PATH, 1);

    int rc = 0;
    if (!set_up_machine()) {
        std::fputs("radio_bench: cannot set the machine up\n", stderr);
        rc = 1;
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }

    hostd::Connection c;
    if (c.open(false) == 0) {
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, c.daemon_pid(), 0));
        hostd::ShutdownReply reply;
        c.call(hostd::ShutdownRequest{}, reply);
        c.close();
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, 10000);
            ::close(pidfd);
        }
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    return rc;
}
