// Sample data for the pages where no adapter is behind them: the rendered screens, the
// benchmarks and the window tests. A radio that finds a fixed mix of networks and whose traffic
// moves by a fixed pattern, and a page context that owns everything a page works with.
#pragma once

#include "orbx420/page_context.h"

#include <cstdint>
#include <vector>

namespace orbx420 {

// `count` networks: the first eight of mixed security, bands, signals and types, then more of
// the same kinds with numbered names.
std::vector<RT_BSS_ENTRY> sample_networks(int count = 8);

// Surveys find the sample networks; each step() moves a second of traffic along a wave.
class SampleRadio : public RadioControl {
public:
    explicit SampleRadio(int networks = 8) : networks_(sample_networks(networks)) {}

    void step();

    int32_t RT_SiteSurveyBegin() override { return 1; }
    int32_t RT_SiteSurveyEx(RT_BSS_ENTRY* records) override;
    int32_t RT_GetStatusDynamicRate() override { return 54; }
    int32_t RT_GetStatusMediaStatus() override { return 1; }
    void RT_GetRates(int32_t* tx, int32_t* rx, int32_t* third, int32_t* fourth) override;
    void RT_GetStatistics(RT_STATISTICS* stats) override { *stats = packets_; }
    void RT_GetExtendedStatistics(RT_EXT_STATISTICS* stats) override { *stats = bytes_; }

private:
    std::vector<RT_BSS_ENTRY> networks_;
    RT_STATISTICS packets_{};
    RT_EXT_STATISTICS bytes_{};
    int second_ = 0;
};

// A page context with nothing behind it but the radio given: no sleeps, no scans requested, a
// main window that ignores its pages' requests.
class SamplePageContext {
public:
    SamplePageContext(const Language& language, RadioControl& radio, ui::DialogHost& host);
    PageContext& context() { return context_; }
    ScanList& scans() { return scans_; }
    AppState& app() { return app_; }

private:
    struct Quiet : Sleeper, ScanRequester, MainWindowSite {
        void sleep(std::chrono::milliseconds) override {}
        void post_scan_command() override {}
        void show_button_set(int) override {}
        void enable_apply(bool) override {}
        void post_command(int) override {}
    };
    Quiet quiet_;
    ProfileStore store_;
    ScanList scans_;
    ProfileApplier applier_;
    AppState app_;
    PageContext context_;
};

}  // namespace orbx420
