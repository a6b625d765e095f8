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

#include "bench_machine.h"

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

void BM_QueryOidRoundTrip(benchmark::State& state)
{
    orbx_bench::measure_raw_ssid_query(state, adapter_id);
}
BENCHMARK(BM_QueryOidRoundTrip);

void BM_BareUnixSocketEcho(benchmark::State& state)
{
    orbx_bench::measure_echo(state, request_bytes(), reply_bytes(), orbx_bench::EchoPeer::process);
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

}  // namespace

int main(int argc, char** argv)
{
    const orbx_bench::BenchMachine machine("orbx-radio-bench");
    adapter_id = orbx_bench::BenchMachine::start_protocol_driver();
    if (adapter_id.empty()) {
        std::fputs("radio_bench: cannot set the machine up\n", stderr);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
