// The Networks and Statistics pages in their Qt windows, offscreen: filling the list with 100
// networks and sorting it by two columns, and one statistics tick with the graph painted. The
// same without Qt (the in-memory view) shows what the pages' own work costs. A language lookup
// beside a lookup in a map in memory.
#include "orbx420/networks_page.h"
#include "orbx420/samples.h"
#include "orbx420/statistics_page.h"
#include "ui/artwork.h"
#include "ui/qt_window.h"
#include "testing/paths.h"

#include <QApplication>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unordered_map>
#include <stdlib.h>

namespace {

using namespace orbx420;

const Language& english()
{
    static const Language language(std::filesystem::path(orbx_testing::data_dir()) / "English.lng");
    return language;
}

// One fill of the list from a new survey of 100 networks, then a sort by signal and by name.
void fill_and_sort(CWLanAvailableNetworkPage& page, ScanList& scans, ui::MemoryView& view,
                   const std::vector<RT_BSS_ENTRY>& networks)
{
    scans.publish(networks);
    page.refresh();
    view.user_clicks_column(CWLanAvailableNetworkPage::kList, 3);
    view.user_clicks_column(CWLanAvailableNetworkPage::kList, 0);
}

void BM_NetworksFillAndSort100_Qt(benchmark::State& state)
{
    static const ui::Artwork art("orbx420");
    SampleRadio radio(100);
    ui::MemoryDialogHost dialogs;
    SamplePageContext sample(english(), radio, dialogs);
    CWLanAvailableNetworkPage page(sample.context());
    ui::QtDialogWindow window(page.layout(), art);
    window.attach(&page);
    page.created(window.model());
    const auto networks = sample_networks(100);
    for (auto _ : state) {
        fill_and_sort(page, sample.scans(), window.model(), networks);
        benchmark::DoNotOptimize(window.widget(CWLanAvailableNetworkPage::kList));
    }
    page.destroyed();
}
BENCHMARK(BM_NetworksFillAndSort100_Qt)->Unit(benchmark::kMillisecond);

void BM_NetworksFillAndSort100_Memory(benchmark::State& state)
{
    SampleRadio radio(100);
    ui::MemoryDialogHost dialogs;
    SamplePageContext sample(english(), radio, dialogs);
    CWLanAvailableNetworkPage page(sample.context());
    dialogs.show_modeless(page);
    ui::MemoryView& view = *dialogs.view_of(page);
    const auto networks = sample_networks(100);
    for (auto _ : state)
        fill_and_sort(page, sample.scans(), view, networks);
    dialogs.close(page);
}
BENCHMARK(BM_NetworksFillAndSort100_Memory)->Unit(benchmark::kMillisecond);

// One second of the page: the sample, the graph's step and the graph painted.
void BM_StatisticsTickWithGraphPaint_Qt(benchmark::State& state)
{
    static const ui::Artwork art("orbx420");
    SampleRadio radio;
    ui::MemoryDialogHost dialogs;
    SamplePageContext sample(english(), radio, dialogs);
    CStaticsPage page(sample.context());
    ui::QtDialogWindow window(page.layout(), art);
    window.attach(&page);
    page.created(window.model());
    QWidget* graph = window.widget(CStaticsPage::kGraph);
    for (int second = 0; second < 120; ++second) {  // a full picture of steps first
        radio.step();
        page.foreground_update();
        window.model().timer_due(CStaticsPage::kGraph);
    }
    for (auto _ : state) {
        radio.step();
        page.foreground_update();
        window.model().timer_due(CStaticsPage::kGraph);
        const QPixmap picture = graph->grab();
        benchmark::DoNotOptimize(picture.cacheKey());
    }
    page.destroyed();
}
BENCHMARK(BM_StatisticsTickWithGraphPaint_Qt)->Unit(benchmark::kMicrosecond);

// A label looked up in the shipped language file, against its baseline: the same text found in a
// map already in memory and copied out.
void BM_LanguageLookup(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(english().text("IDD_SETTING_DIALOG", "_STATIC_03", kLabelSize));
}
BENCHMARK(BM_LanguageLookup);

void BM_LanguageLookup_Baseline(benchmark::State& state)
{
    std::unordered_map<std::string, std::string> texts;
    for (int i = 0; i < 500; ++i)
        texts.emplace("SECTION" + std::to_string(i % 20) + '\0' + "_KEY" + std::to_string(i), "text");
    texts.emplace(std::string("IDD_SETTING_DIALOG") + '\0' + "_STATIC_03", english().text("IDD_SETTING_DIALOG", "_STATIC_03"));
    for (auto _ : state) {
        const std::string name = std::string("IDD_SETTING_DIALOG") + '\0' + "_STATIC_03";
        const auto it = texts.find(name);
        benchmark::DoNotOptimize(it->second.substr(0, kLabelSize - 1));
    }
}
BENCHMARK(BM_LanguageLookup_Baseline);

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::use_dialog_fonts();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
