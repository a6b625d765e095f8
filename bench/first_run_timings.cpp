// A person's first run on a desktop, timed: the first-run journey (Xvfb with a tray, the built
// programs driven by X input, a fresh host root) with the shipped radio timings, run --runs times.
// Not timed by Google Benchmark; prints each run's figures and their medians against the goals:
//
//   first_run_timings [--runs=5]
//
// - exec to wizard: from the utility's exec to the wizard's first page on screen;
// - to a filled list: from Next on the help page to the network list drawn with rows;
// - finish to connected: from Finish to the link up with its address.
#include "testing/paths.h"
#include "testing/run_program.h"

#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

struct Figure {
    const char* property;
    const char* what;
    int goal_ms;
};
constexpr Figure kFigures[] = {{"exec_to_wizard_ms", "exec to wizard window", 1000},
                               {"to_filled_list_ms", "Next on help to a filled list", 8000},
                               {"finish_to_connected_ms", "Finish to connected", 10000}};

int runs_option(int argc, char** argv)
{
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a.starts_with("--runs="))
            std::from_chars(a.data() + 7, a.data() + a.size(), runs);
    }
    return std::max(runs, 1);
}

// The properties the journey recorded, from its XML report.
std::map<std::string, int> recorded(const std::filesystem::path& report)
{
    std::ifstream in(report);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, int> values;
    static const std::regex property(R"re(name="([a-z_]+_ms)" value="(\d+)")re");
    for (std::sregex_iterator it(xml.begin(), xml.end(), property), end; it != end; ++it)
        values[(*it)[1]] = std::stoi((*it)[2]);
    return values;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = runs_option(argc, argv);
    const std::filesystem::path journey =
        orbx_testing::build_path("orbx420/tests/orbx420_desktop_journey_test");
    if (!std::filesystem::exists(journey)) {
        std::fprintf(stderr, "first_run_timings: %s is not built (build the tests)\n", journey.c_str());
        return 1;
    }
    const std::filesystem::path report = std::filesystem::temp_directory_path() / "orbx-first-run-timings.xml";
    ::setenv("ORBX_JOURNEY_SHIPPED_TIMING", "1", 1);
    std::map<std::string, std::vector<int>> figures;
    for (int run = 1; run <= runs; ++run) {
        std::filesystem::remove(report);
        const auto done = orbx_testing::run_program(
            journey.string(),
            {"--gtest_filter=DesktopJourney.FirstRunEndsConnected", "--gtest_output=xml:" + report.string()},
            {.timeout = std::chrono::minutes(5)});
        const std::map<std::string, int> values = recorded(report);
        std::printf("run %d:%s", run, done.code == 0 ? "" : " (the journey failed)");
        for (const Figure& f : kFigures)
            if (const auto it = values.find(f.property); it != values.end()) {
                std::printf("  %s %d ms", f.property, it->second);
                figures[f.property].push_back(it->second);
            }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("\nmedians of %d runs:\n", runs);
    for (const Figure& f : kFigures) {
        std::vector<int>& v = figures[f.property];
        if (v.empty()) {
            std::printf("  %-32s no figure\n", f.what);
            continue;
        }
        std::sort(v.begin(), v.end());
        const int median = v[v.size() / 2];
        std::printf("  %-32s %6d ms   goal <= %d ms   %s\n", f.what, median, f.goal_ms,
                    median <= f.goal_ms ? "met" : "NOT met");
    }
    return 0;
}
