// One service status query to orbx-hostd and back (QueryServiceStatusEx on a handle the process
// holds), beside a bare Unix-socket echo of the same sizes (a 16-byte request, a 48-byte answer)
// to a child process, as the daemon is one: the difference is what the daemon's framing,
// decoding, dispatch and service lookup cost. The echo to a thread of this process shows what
// crossing into another process costs by itself. Run with --benchmark_repetitions=9 for medians.
#include "winhost/hostd_client.h"
#include "winhost/service.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace winhost;

namespace {

constexpr std::size_t request_size = sizeof(hostd::FrameHeader) + 4;
constexpr std::size_t reply_size = sizeof(hostd::FrameHeader) + 36;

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

void BM_ServiceStatusRoundTrip(benchmark::State& state)
{
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenService(manager, "WZCSVC", SERVICE_QUERY_STATUS) : nullptr;
    if (!service) {
        state.SkipWithError("cannot open WZCSVC");
        return;
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    for (auto _ : state) {
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                  reinterpret_cast<BYTE*>(&status), sizeof status, &needed)) {
            state.SkipWithError("QueryServiceStatusEx failed");
            break;
        }
        benchmark::DoNotOptimize(status);
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}
BENCHMARK(BM_ServiceStatusRoundTrip);

void BM_BareUnixSocketEcho(benchmark::State& state)
{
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
        char in[request_size];
        char out[reply_size] = {};
        while (full_read(fds[1], in, sizeof in) && full_write(fds[1], out, sizeof out)) {
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    char request[request_size] = {};
    char reply[reply_size];
    for (auto _ : state) {
        if (!full_write(fds[0], request, sizeof request) || !full_read(fds[0], reply, sizeof reply)) {
            state.SkipWithError("echo failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(echo, &status, 0);
}
BENCHMARK(BM_BareUnixSocketEcho);

void BM_BareUnixSocketEchoThread(benchmark::State& state)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread echo([fd = fds[1]] {
        char in[request_size];
        char out[reply_size] = {};
        while (full_read(fd, in, sizeof in) && full_write(fd, out, sizeof out)) {
        }
    });
    char request[request_size] = {};
    char reply[reply_size];
    for (auto _ : state) {
        if (!full_write(fds[0], request, sizeof request) || !full_read(fds[0], reply, sizeof reply)) {
            state.SkipWithError("echo failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_BareUnixSocketEchoThread);

}  // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/orbx-hostd-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const fs::path base = pattern;
    ::setenv("ORBX_HOST", (base / "host").c_str(), 1);
    if (!std::getenv("ORBX_HOSTD"))
        ::setenv("ORBX_HOSTD", ORBX_HOSTD_PATH, 1);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Stop the daemon this run started and wait until it has gone.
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
    return 0;
}
