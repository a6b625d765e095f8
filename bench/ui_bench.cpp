// Building a page of 40 controls from its layout in the Qt view, offscreen.
#include "ui/artwork.h"
#include "ui/qt_window.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <stdlib.h>

namespace {

// Lays the controls out in 4 columns of 10 rows, x = 7 + (i % 4) * 70 and y = 7 + (i / 4) * 16, so
// i = 39 lands at (217, 151) with id 1039. Each of the 8 kinds appears five times, and only the
// picture controls (i % 8 == 6) get 138 as their last member.
ui::DialogLayout forty_controls()
{
    ui::DialogLayout layout{101, "", 285, 175, "Arial", 9, "Page", true, {}};
    const ui::Kind kinds[] = {ui::Kind::label, ui::Kind::edit, ui::Kind::drop_down, ui::Kind::check_box,
                              ui::Kind::button, ui::Kind::radio, ui::Kind::picture, ui::Kind::signal_meter};
    for (int i = 0; i < 40; ++i)
        layout.controls.push_back({1000 + i, kinds[i % 8], {7 + (i % 4) * 70, 7 + (i / 4) * 16, 64, 12},
                                   ui::style_none, "", "Label text", i % 8 == 6 ? 138 : 0});
    return layout;
}

void BM_BuildFortyControlPage(benchmark::State& state)
{
    // Both are static, so the layout and artwork are built once on the first call and each
    // iteration times only the window's construction.
    static const ui::DialogLayout layout = forty_controls();
    static const ui::Artwork art("orbx420");
    for (auto _ : state) {
        ui::QtDialogWindow window(layout, art);
        // 1039 is the last control's id (1000 + 39); reading it keeps the freshly built window in
        // use.
        benchmark::DoNotOptimize(window.widget(1039));
    }
}
BENCHMARK(BM_BuildFortyControlPage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::use_dialog_fonts();
    // The QApplication has to exist before the benchmark constructs any Qt window, so it is made
    // here, after the platform is set and before the benchmarks run.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
