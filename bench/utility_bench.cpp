// One tick of the utility's one-second timer, connected, on a scratch machine: the status bar's
// queries, the tray, the page refresh. CPU time per tick (target: 1 ms).
#include "orbx420/main_window.h"
#include "orbx420/profile_store.h"
#include "orbx420/utility.h"
#include "ui/memory_view.h"

#include "bench_machine.h"

#include <cstdio>

namespace {

using namespace orbx420;

// Sheet site that shows each page modelessly in an in-memory dialog host and closes it there, so
// pages are built without a screen; the tab list is ignored.
struct MemorySheet : SheetSite {
    ui::MemoryDialogHost host;
    void create_page(ui::Dialog& page) override { host.show_modeless(page); }
    void destroy_page(ui::Dialog& page) override { host.close(page); }
    void set_tabs(const std::vector<std::string>&, int) override {}
};

// Main-window shell whose show, relayout and quit do nothing and whose menu tracking always
// returns 0.
struct NoShell : MainWindowShell {
    void show(bool) override {}
    void relayout(int) override {}
    int track_menu(const std::vector<MenuItem>&) override { return 0; }
    void quit() override {}
};

void BM_MainWindowTick(benchmark::State& state)
{
    ExportedRadio radio(linked_radio_exports());
    AppState app;
    app.os_code = os_code();
    app.adapter_ready = open_adapter(radio, app);
    if (!app.adapter_ready) {
        state.SkipWithError("no adapter");
        return;
    }
    radio.RT_SetNetworkType(1);
    radio.RT_SetSSID("CoffeeHouse");
    // Polls the media status up to 100 times at 50 ms, at most about 5 seconds; the benchmark goes
    // on even if the status never reaches 1.
    for (int i = 0; i < 100 && radio.RT_GetStatusMediaStatus() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const Language language = Language::for_program();
    ui::MemoryDialogHost host;
    MemorySheet sheet;
    NoShell shell;
    ThreadSleeper sleeper;
    // The last callback returns 0 for any string it is given.
    CQm550cfgDlg window({language, radio, app, host, sheet, shell, sleeper, [](std::string_view) { return 0; }});
    // The sheet's sleep is replaced by one that returns at once, so no timed tick waits on it.
    window.sheet().sleep = [](int) {};
    ui::MemoryView status(status_bar_layout()), view(main_window_layout());
    window.status_bar().created(status);
    window.created(view);
    window.tick();  // applies the current profile once
    window.monitor().stop();
    for (auto _ : state) {
        window.tick();
        window.monitor().stop();  // the monitor is measured on its own thread, not here
    }
    // Reports the status bar's associated() as it stands after the last timed tick.
    state.counters["associated"] = window.status_bar().associated();
    window.status_bar().destroyed();
    window.destroyed();
    radio.RT_Stop();
}
BENCHMARK(BM_MainWindowTick)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    const orbx_bench::BenchMachine machine("orbx-utility-bench");
    // An empty adapter id means the driver could not be started.
    if (orbx_bench::BenchMachine::start_protocol_driver().empty()) {
        std::fputs("utility_bench: cannot set the machine up\n", stderr);
        return 1;
    }
    // The product key and its SetupStatus value are written before any benchmark runs.
    ProfileStore::create_product_key();
    write_product_value("SetupStatus", "255");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
