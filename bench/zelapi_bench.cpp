// zelIssueQueryOid on the managed adapter (OID_802_11_SSID, 36 bytes) beside the raw round trip it
// is built on: DeviceIoControl with the request block on a handle of \\.\QVEPROT5, overlapped. The
// difference is what the library adds. Run with --benchmark_repetitions=9 for medians.
#include "zelapi/library.h"
#include "zelapi/zelapi.h"

#include "winhost/device_io.h"
#include "winhost/host.h"
#include "winhost/hostd_client.h"
#include "winhost/memory.h"
#include "winhost/ndis.h"
#include "winhost/service.h"
#include "winhost/simulation.h"
#include "winhost/sync.h"

#include "bench_machine.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/syscall.h>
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

void BM_ZelIssueQueryOid(benchmark::State& state)
{
    Ssid ssid{};
    uint32_t needed = 0;
    for (auto _ : state) {
        if (zelIssueQueryOid(OID_802_11_SSID, &ssid, sizeof ssid, &needed) != ZELAPI_SUCCESS) {
            state.SkipWithError("the query failed");
            break;
        }
        benchmark::DoNotOptimize(ssid);
    }
}
BENCHMARK(BM_ZelIssueQueryOid);

void BM_RawControlDeviceQuery(benchmark::State& state)
{
    orbx_bench::measure_raw_ssid_query(state, adapter_id);
}
BENCHMARK(BM_RawControlDeviceQuery);

// Lists with the library (attached in this host root) and takes the adapter under management.
bool connect_library()
{
    const char* ids[] = {".*"};
    tZELAPI_ADAPTER_DESCRIPTION* block = nullptr;
    uint32_t count = 0;
    if (zelListAdapters(ids, 1, &block, &count) != ZELAPI_SUCCESS || count != 1)
        return false;
    const int result = zelConnectByDescription(block);
    GlobalFree(block);
    return result == ZELAPI_SUCCESS;
}

}  // namespace

int main(int argc, char** argv)
{
    const orbx_bench::BenchMachine machine("orbx-zelapi-bench");
    int rc = 1;
    bool attached = false;
    try {
        adapter_id = orbx_bench::BenchMachine::start_protocol_driver();
        if (!adapter_id.empty()) {
            zelapi::attachLibrary(true, nullptr, machine.base());
            attached = true;
            if (connect_library())
                rc = 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zelapi_bench: %s\n", error.what());
    }
    if (rc == 0) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } else {
        std::fputs("zelapi_bench: cannot set the machine up\n", stderr);
    }
    if (attached)
        zelapi::detachLibrary(true);
    return rc;
}
