// The adapter control library over a scenario of 100 networks: RT_SiteSurveyEx beside the two
// bare control-device queries it is built on (the list query with a 124-byte buffer that learns
// the size, then the query of the whole list, both as DeviceIoControl with the request block,
// overlapped); and `orbxctl status` as a whole process, from spawn to exit. Targets: the survey
// read within 1.5 times the bare pair; orbxctl status within 40 ms.
// Run with --benchmark_repetitions=9 --benchmark_report_aggregates_only=true for medians.
//
// libradioctl.so is opened only once ORBX_HOST names the bench's machine: the chipset library
// it loads takes its host root when it is loaded.
#include "radioctl/radioctl.h"
#include "zelapi/zelapi.h"
#include "testing/paths.h"

#include "winhost/device_io.h"
#include "winhost/simulation.h"

#include "bench_machine.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace winhost;
using namespace winhost::ndis;

constexpr int network_count = 100;

std::string adapter_id;

struct Radio {
    decltype(&::RT_Initialize) initialize = nullptr;
    decltype(&::RT_Stop) stop = nullptr;
    decltype(&::RT_SiteSurveyBegin) begin = nullptr;
    decltype(&::RT_SiteSurveyEx) read = nullptr;
    decltype(&::zelIssueQueryOid) query = nullptr;
} radio;

bool load_radio()
{
    void* library = ::dlopen(orbx_testing::built("radioctl"), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    radio.initialize = reinterpret_cast<decltype(radio.initialize)>(::dlsym(library, "RT_Initialize"));
    radio.stop = reinterpret_cast<decltype(radio.stop)>(::dlsym(library, "RT_Stop"));
    radio.begin = reinterpret_cast<decltype(radio.begin)>(::dlsym(library, "RT_SiteSurveyBegin"));
    radio.read = reinterpret_cast<decltype(radio.read)>(::dlsym(library, "RT_SiteSurveyEx"));
    radio.query = reinterpret_cast<decltype(radio.query)>(::dlsym(library, "zelIssueQueryOid"));
    return radio.initialize && radio.stop && radio.begin && radio.read && radio.query;
}

// 100 networks on the air, open and WPA2 (whose beacons carry an RSN element), a short scan.
std::string scenario_text()
{
    std::string text = R"({"timing": {"scan_ms": 20}, "networks": [)";
    for (int i = 0; i < network_count; ++i) {
        char network[256];
        std::snprintf(network, sizeof network,
                      R"(%s{"ssid": "Bench-%03d", "bssid": "02:BE:00:00:%02X:%02X", "channel": %d,
                          "rssi": %d, "security": "%s"%s})",
                      i ? ", " : "", i, i / 256, i % 256, 1 + i % 11, -40 - i % 45,
                      i % 2 ? "wpa2-psk" : "open", i % 2 ? R"(, "passphrase": "bench passphrase")" : "");
        text += network;
    }
    return text + "]}";
}

// The survey as the utility reads it: RT_SiteSurveyEx into 100 records.
void BM_SiteSurveyEx(benchmark::State& state)
{
    if (!radio.initialize()) {
        state.SkipWithError("RT_Initialize failed");
        return;
    }
    std::vector<RT_BSS_ENTRY> records(RT_MAX_BSS);
    int count = 0;
    for (auto _ : state) {
        count = radio.read(records.data());
        benchmark::DoNotOptimize(records.data());
    }
    radio.stop();
    if (count != network_count)
        state.SkipWithError("the survey did not read the 100 networks");
    state.counters["networks"] = count;
}
BENCHMARK(BM_SiteSurveyEx)->UseRealTime();

// The same two queries through the chipset library, as RT_SiteSurveyEx sends them: what the
// library adds to the bare pair below.
void BM_ZelIssueQueryOidBssidListPair(benchmark::State& state)
{
    if (!radio.initialize()) {
        state.SkipWithError("RT_Initialize failed");
        return;
    }
    std::vector<std::uint8_t> small(124), whole;
    std::uint32_t needed = 0;
    for (auto _ : state) {
        if (radio.query(OID_802_11_BSSID_LIST, small.data(), 124, &needed) != ZELAPI_BAD_BUFFER_LENGTH) {
            state.SkipWithError("the size query did not answer with the size");
            break;
        }
        whole.assign(124 + needed, 0);
        if (radio.query(OID_802_11_BSSID_LIST, whole.data(), static_cast<std::uint32_t>(whole.size()),
                        &needed) != ZELAPI_SUCCESS) {
            state.SkipWithError("the list query failed");
            break;
        }
        benchmark::DoNotOptimize(whole.data());
    }
    radio.stop();
}
BENCHMARK(BM_ZelIssueQueryOidBssidListPair)->UseRealTime();

// The two bare round trips RT_SiteSurveyEx needs: the 124-byte query that answers with the size
// needed, then the query of the whole list.
void BM_RawBssidListQueryPair(benchmark::State& state)
{
    orbx_bench::RawProtocolDevice device(adapter_id);
    if (device.error()) {
        state.SkipWithError(device.error());
        return;
    }
    RequestBlock block{};
    std::vector<std::uint8_t> small(124), whole;
    std::uint32_t listed = 0;
    for (auto _ : state) {
        if (!device.query(OID_802_11_BSSID_LIST, small.data(), 124, block) ||
            (block.status != NDIS_STATUS_INVALID_LENGTH && block.status != NDIS_STATUS_BUFFER_TOO_SHORT)) {
            state.SkipWithError("the size query did not answer with the size");
            break;
        }
        whole.assign(124 + block.bytes_needed, 0);
        if (!device.query(OID_802_11_BSSID_LIST, whole.data(), static_cast<DWORD>(whole.size()), block) ||
            block.status != NDIS_STATUS_SUCCESS) {
            state.SkipWithError("the list query failed");
            break;
        }
        std::memcpy(&listed, whole.data(), sizeof listed);
        benchmark::DoNotOptimize(whole.data());
    }
    state.counters["networks"] = listed;
    state.counters["list_bytes"] = static_cast<double>(whole.size());
}
BENCHMARK(BM_RawBssidListQueryPair)->UseRealTime();

// `orbxctl status` from spawn to exit, its output discarded.
void BM_OrbxctlStatusProcess(benchmark::State& state)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(orbx_testing::built("orbxctl")), const_cast<char*>("status"), nullptr};
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        if (posix_spawn(&child, orbx_testing::built("orbxctl"), &actions, nullptr, argv, environ) != 0 ||
            ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("orbxctl status failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_OrbxctlStatusProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

// Loads the scenario, starts the driver and leaves a finished scan of the 100 networks.
bool set_up()
{
    ScenarioLoadResult loaded;
    const std::string text = scenario_text();
    if (load_scenario("bench scenario", text, &loaded) != ERROR_SUCCESS || !loaded.accepted) {
        std::fprintf(stderr, "radioctl_bench: scenario refused: %s\n", loaded.error.c_str());
        return false;
    }
    adapter_id = orbx_bench::BenchMachine::start_protocol_driver();
    if (adapter_id.empty() || !load_radio() || !radio.initialize())
        return false;
    const bool began = radio.begin() == 1;
    RadioWatcher watcher(adapter_id);
    const bool scanned =
        began && watcher.wait_for([](const hostd::AdapterState& s) { return !s.scanning && s.scans_done > 0; },
                                  10000) == ERROR_SUCCESS;
    radio.stop();
    return scanned;
}

}  // namespace

int main(int argc, char** argv)
{
    const orbx_bench::BenchMachine machine("orbx-radioctl-bench");
    if (!set_up()) {
        std::fputs("radioctl_bench: cannot set the machine up\n", stderr);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
