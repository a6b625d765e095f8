// One service status query to orbx-hostd and back (QueryServiceStatusEx on a handle the process
// holds), beside a bare Unix-socket echo of the same sizes (a 16-byte request, a 48-byte answer)
// to a child process, as the daemon is one: the difference is what the daemon's framing,
// decoding, dispatch and service lookup cost. The echo to a thread of this process shows what
// crossing into another process costs by itself. Run with --benchmark_repetitions=9 for medians.
#include "winhost/hostd_client.h"
#include "winhost/service.h"

#include "bench_machine.h"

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
    orbx_bench::measure_echo(state, request_size, reply_size, orbx_bench::EchoPeer::process);
}
BENCHMARK(BM_BareUnixSocketEcho);

void BM_BareUnixSocketEchoThread(benchmark::State& state)
{
    orbx_bench::measure_echo(state, request_size, reply_size, orbx_bench::EchoPeer::thread);
}
BENCHMARK(BM_BareUnixSocketEchoThread);

}  // namespace

int main(int argc, char** argv)
{
    const orbx_bench::BenchMachine machine("orbx-hostd-bench");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
