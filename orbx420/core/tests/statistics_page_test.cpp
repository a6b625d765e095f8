// The Statistics page through its window in memory, on a radio double whose counters the test
// moves: the load percentage by mode, the rates and their rules, the packet values, a dead link,
// the rebase while hidden, and the line graph's steps.
#include "orbx420/statistics_page.h"

#include "page_fixture.h"
#include "testing/cases.h"

#include <gtest/gtest.h>

namespace {

using namespace orbx420;
using namespace orbx420_test;
using Page = CStaticsPage;

// A radio whose counters, rates, link speed and media state the test sets.
struct TrafficRadio : RadioControl {
    // The defaults give a 54 Mbps link, a connected medium and rates of 54 out and 48 in; tests
    // change these between samples to steer what the next update shows.
    int32_t link = 54, media = 1, tx_rate = 54, rx_rate = 48;
    // The counters are running totals handed back whole by the getters; the page works from their
    // change between one sample and the next.
    RT_STATISTICS packets{};
    RT_EXT_STATISTICS bytes{};

    int32_t RT_GetStatusDynamicRate() override { return link; }
    int32_t RT_GetStatusMediaStatus() override { return media; }
    // Only the first two outputs are filled; the other two pointers are left untouched.
    void RT_GetRates(int32_t* tx, int32_t* rx, int32_t*, int32_t*) override
    {
        *tx = tx_rate;
        *rx = rx_rate;
    }
    void RT_GetStatistics(RT_STATISTICS* s) override { *s = packets; }
    void RT_GetExtendedStatistics(RT_EXT_STATISTICS* s) override { *s = bytes; }

    // One second of traffic.
    void move(std::uint64_t sent, std::uint64_t received, std::uint32_t tx_packets, std::uint32_t rx_packets)
    {
        // Adds to the totals rather than setting them, so the next foreground_update sees exactly
        // these amounts as one second's change.
        bytes.m_ullBytesSent += sent;
        bytes.m_ullBytesReceived += received;
        packets.m_dwXmitOk += tx_packets;
        packets.m_dwRcvOk += rx_packets;
    }
};

class StatisticsPageTest : public PageTest<TrafficRadio> {
protected:
    // Closing the page stops its window's timers, so no test leaves the graph timer running.
    ~StatisticsPageTest() override { host.close(page); }

    // The full load of a 54 Mbps link in one second.
    static constexpr std::uint64_t kFull54 = 54 * 10000 / 2;

    // The page is declared before view because view binds to the window that open makes from the
    // page.
    Page page{context};
    ui::MemoryView& view = open(page);
};

// Total is the starting mode both as the checked radio and as the page's graph mode, and with no
// sample taken yet the load bar stands at 100.
TEST_F(StatisticsPageTest, InitialisationShowsTheTextsTotalModeAndAFullBar)
{
    const std::pair<ui::ControlId, const char*> labels[] = {
        {Page::kAdapterLabel, "Selected Adapter:"},
        {Page::kPerformanceGroup, "Transmit / Receive Performance (%)"},
        {Page::kTransmit, "Transmit"}, {Page::kReceive, "Receive"}, {Page::kTotal, "Total (TX/RX)"},
        {Page::kTxGroup, "Transmit Statistics"}, {Page::kTxMbpsLabel, "Tx Mbps:"},
        {Page::kTxPacketsLabel, "Tx Packets/s:"}, {Page::kTxTotalLabel, "Total Tx Packets:"},
        {Page::kTxErrorLabel, "Tx Error:"}, {Page::kRxGroup, "Receive Statistics"},
        {Page::kRxMbpsLabel, "Rx Mbps:"}, {Page::kRxPacketsLabel, "Rx Packets/s:"},
        {Page::kRxTotalLabel, "Total Rx Packets:"}, {Page::kRxErrorLabel, "Rx Error:"}};
    for (const auto& [id, text] : labels)
        EXPECT_EQ(view.text(id), text) << id;
    EXPECT_EQ(view.caption(), "Statistics");
    EXPECT_EQ(view.check(Page::kTotal), ui::Check::checked);
    EXPECT_EQ(page.graph_mode(), Page::kModeTotal);
    EXPECT_EQ(view.position(Page::kLoadBar), 100);
    EXPECT_EQ(view.image(Page::kLoadBar), 146);
    EXPECT_EQ(view.second_image(Page::kLoadBar), 147);
    EXPECT_EQ(view.timers().at(Page::kGraph), 1000) << "the graph scrolls once a second";
    EXPECT_EQ(view.graph(Page::kGraph).trace, ui::rgb(0, 255, 0));
    EXPECT_EQ(view.graph(Page::kGraph).pen, 2);
    EXPECT_FALSE(view.text(Page::kHelp).empty());
    // Activating the page tells the main window which buttons to offer: Close only.
    page.on_set_active();
    EXPECT_EQ(main.button_sets.back(), kCloseOnly);
}

struct LoadCase : orbx_testing::NamedCase {
    std::uint64_t bytes;
    int link;
    int percent;
};

class LoadPercent : public ::testing::TestWithParam<LoadCase> {};

// load_percent compares bytes with link × 5000, so a 54 link is full at 270000 and each percent is
// 2700 bytes: 2699 truncates to 0, anything at or above full is capped at 100, and a zero link
// gives 0.
TEST_P(LoadPercent, IsTheShareOfATwentyFifthOfTheLink)
{
    EXPECT_EQ(Page::load_percent(GetParam().bytes, GetParam().link), GetParam().percent);
}

INSTANTIATE_TEST_SUITE_P(
    Seconds, LoadPercent,
    ::testing::Values(LoadCase{{"idle"}, 0, 54, 0}, LoadCase{{"half"}, 135000, 54, 50},
                      LoadCase{{"just_below_one"}, 2699, 54, 0}, LoadCase{{"one"}, 2700, 54, 1},
                      LoadCase{{"twenty_nine"}, 29 * 2700, 54, 29}, LoadCase{{"full"}, 270000, 54, 100},
                      LoadCase{{"twice_full"}, 540000, 54, 100}, LoadCase{{"wrapped"}, 0xFFFFFF00u, 54, 100},
                      LoadCase{{"slowest_link"}, 2500, 1, 50}, LoadCase{{"no_link"}, 1000, 0, 0}),
    orbx_testing::CaseName());

TEST_F(StatisticsPageTest, TheLoadFollowsTheCheckedMode)
{
    const struct {
        ui::ControlId radio;
        int percent;
    } modes[] = {{Page::kTransmit, 50}, {Page::kReceive, 25}, {Page::kTotal, 75}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.radio);
        // The click comes before the sample, so the new mode already applies to that sample's
        // load.
        view.user_clicks(m.radio);
        radio.move(kFull54 / 2, kFull54 / 4, 10, 10);
        page.foreground_update();
        EXPECT_EQ(page.load_percent(), m.percent);
        EXPECT_EQ(view.position(Page::kLoadBar), m.percent);
        EXPECT_EQ(view.text(Page::kLoadText), std::to_string(m.percent) + "%");
    }
    // The loop ends on Total, and choosing it unchecks Transmit.
    EXPECT_EQ(view.check(Page::kTransmit), ui::Check::unchecked) << "the radios are one group";
}

TEST_F(StatisticsPageTest, RatesShowTwoDecimalsWithFiveAsFivePointFive)
{
    // A reported 5 is shown as 5.50 while 11 stays 11.00.
    radio.tx_rate = 5;
    radio.rx_rate = 11;
    radio.move(100, 100, 1, 1);
    page.foreground_update();
    EXPECT_EQ(view.text(Page::kTxMbps), "5.50");
    EXPECT_EQ(view.text(Page::kRxMbps), "11.00");
}

TEST_F(StatisticsPageTest, BeforeTrafficBothRatesShowOneAndASilentDirectionKeepsItsRate)
{
    // The first sample sees unchanged counters, so both directions are silent and both rates read
    // 1.00.
    page.foreground_update();
    EXPECT_EQ(view.text(Page::kTxMbps), "1.00");
    EXPECT_EQ(view.text(Page::kRxMbps), "1.00");
    radio.move(100, 100, 3, 4);
    page.foreground_update();
    EXPECT_EQ(view.text(Page::kRxMbps), "48.00");
    // Receiving is silent this second, so the shown 48 stays although the radio now reports 2.
    radio.rx_rate = 2;
    radio.move(100, 0, 3, 0);  // nothing received this second
    page.foreground_update();
    EXPECT_EQ(view.text(Page::kRxMbps), "48.00");
    EXPECT_EQ(view.text(Page::kTxMbps), "54.00");
    radio.tx_rate = 0;  // a zero rate never replaces the shown one
    radio.move(100, 0, 3, 0);
    page.foreground_update();
    EXPECT_EQ(view.text(Page::kTxMbps), "54.00");
}

TEST_F(StatisticsPageTest, DisconnectedRatesShowZeroWhileThePacketsUpdate)
{
    // With the medium down both rates read 0.00 while the packets still update; this first sample
    // counts from zero, so per second and total agree.
    radio.media = 0;
    radio.move(1000, 2000, 7, 9);
    page.foreground_update();
    EXPECT_EQ(view.text(Page::kTxMbps), "0.00");
    EXPECT_EQ(view.text(Page::kRxMbps), "0.00");
    EXPECT_EQ(view.text(Page::kTxPackets), "7");
    EXPECT_EQ(view.text(Page::kRxPackets), "9");
    EXPECT_EQ(view.text(Page::kTxTotal), "7");
    EXPECT_EQ(view.text(Page::kRxTotal), "9");
    EXPECT_EQ(view.text(Page::kTxError), "0");
    EXPECT_EQ(view.text(Page::kRxError), "0");
}

TEST_F(StatisticsPageTest, NoLinkSpeedLeavesEverythingForTheNextSample)
{
    radio.move(1000, 1000, 5, 5);
    page.foreground_update();
    // With link speed 0 the sample is dropped whole: the display, the graph queue and the stored
    // baseline all stay as the first sample left them.
    radio.link = 0;
    radio.move(kFull54, 0, 20, 20);
    page.foreground_update();
    EXPECT_EQ(view.text(Page::kTxPackets), "5") << "nothing shown";
    EXPECT_EQ(page.graph().queued(), 1u) << "nothing added to the graph";
    radio.link = 54;
    radio.move(0, 0, 1, 1);
    page.foreground_update();
    // Once the link returns, the 20 packets of the dropped second and the 1 of this one are
    // counted together: 21.
    EXPECT_EQ(view.text(Page::kTxPackets), "21") << "nothing stored: the next sample counts both seconds";
}

TEST_F(StatisticsPageTest, ARebaseWhileHiddenDropsTheHiddenTraffic)
{
    radio.move(kFull54, kFull54, 500, 600);
    // A hidden update moves the baseline to the current counters without showing anything, so the
    // visible sample sees only 3 and 4 packets and kFull54 / 10 bytes sent, which reads 10 in
    // Total mode.
    page.background_update();
    radio.move(kFull54 / 10, 0, 3, 4);
    page.foreground_update();
    EXPECT_EQ(view.text(Page::kTxPackets), "3");
    EXPECT_EQ(view.text(Page::kRxPackets), "4");
    EXPECT_EQ(page.load_percent(), 10);
}

TEST_F(StatisticsPageTest, CountersAcrossTheir32BitEdgeGiveTheBytesMoved)
{
    // Sent bytes start 101 short of 2^32, so adding 135000 carries past the low 32 bits; the
    // 64-bit difference is still 135000.
    radio.bytes.m_ullBytesSent = 0xFFFFFFFFull - 100;
    // Two short of the uint32 limit: adding 3 wraps to 1, and the unsigned difference from the
    // baseline is still 3.
    radio.packets.m_dwXmitOk = 0xFFFFFFFFu - 1;
    page.background_update();
    radio.move(kFull54 / 2, 0, 3, 0);  // the low 32 bits wrap
    // Transmit mode reads sent bytes alone: 135000 of 270000 is 50.
    view.user_clicks(Page::kTransmit);
    page.foreground_update();
    EXPECT_EQ(page.load_percent(), 50);
    EXPECT_EQ(view.text(Page::kTxPackets), "3");
}

TEST_F(StatisticsPageTest, ACounterThatFellBackClampsTheLoadToAHundred)
{
    radio.move(5000, 5000, 10, 10);
    page.background_update();
    // Both byte counters drop below the 5000 baseline, and the load shows 100 rather than a
    // negative share.
    radio.bytes = {};  // the adapter was reset
    page.foreground_update();
    EXPECT_EQ(page.load_percent(), 100);
}

TEST_F(StatisticsPageTest, TotalsAboveTwoBillionShowWithoutASign)
{
    radio.packets.m_dwXmitOk = 3000000000u;
    // Both totals are above the signed 32-bit range; the second is the uint32 maximum.
    radio.packets.m_dwRcvOk = 4294967295u;
    page.foreground_update();
    EXPECT_EQ(view.text(Page::kTxTotal), "3000000000");
    EXPECT_EQ(view.text(Page::kRxTotal), "4294967295");
}

TEST_F(StatisticsPageTest, SwitchingTheModeClearsTheGraphOnce)
{
    // Each second queues a half-load value, and the due timer turns the queue into one graph step.
    for (int second = 0; second < 3; ++second) {
        radio.move(kFull54 / 2, 0, 1, 0);
        page.foreground_update();
        ASSERT_TRUE(view.timer_due(Page::kGraph));
    }
    ASSERT_EQ(view.graph(Page::kGraph).steps.size(), 3u);
    view.user_clicks(Page::kReceive);
    EXPECT_EQ(page.graph_mode(), Page::kModeTotal) << "the mode changes with the next sample";
    page.foreground_update();
    EXPECT_EQ(page.graph_mode(), Page::kModeReceive);
    EXPECT_TRUE(view.graph(Page::kGraph).steps.empty());
    // The cleared graph's grid is back at its starting phase of 13.
    EXPECT_EQ(view.graph(Page::kGraph).phase, 13);
    for (int second = 0; second < 3; ++second) {
        page.foreground_update();
        ASSERT_TRUE(view.timer_due(Page::kGraph));
    }
    EXPECT_EQ(view.graph(Page::kGraph).steps.size(), 3u) << "further samples in Receive keep the graph";
}

TEST_F(StatisticsPageTest, TheGraphTimerStopsWithTheWindow)
{
    ui::MemoryView* before = host.view_of(page);
    ASSERT_TRUE(before && before->timers().count(Page::kGraph));
    host.close(page);
    EXPECT_EQ(host.view_of(page), nullptr);
    // Reopening the page makes a fresh window, and the graph timer runs again in it.
    ui::MemoryView& again = open(page);  // the sheet makes the window again
    EXPECT_TRUE(again.timers().count(Page::kGraph));
}

// ---- HistogramCtrl ----

class HistogramTest : public ::testing::Test {
protected:
    // The owner is shown in the constructor body, after every member, including the histogram
    // bound to control 7, is built.
    HistogramTest() { host.show_modeless(owner); }
    ~HistogramTest() override { host.close(owner); }
    ui::Graph graph() { return host.view_of(owner)->graph(7); }

    // One histogram control, id 7, fills 90 × 90 of a 100 × 100 dialog.
    ui::DialogLayout layout{1, "", 100, 100, "Arial", 9, "", true, {{7, ui::Kind::histogram, {0, 0, 90, 90}}}};
    ui::Dialog owner{layout};
    ui::MemoryDialogHost host;
    HistogramCtrl histogram{owner, 7};
};

TEST_F(HistogramTest, TheGridScrollsThreePixelsAStepWithinThirteen)
{
    histogram.create(1, 100, ui::rgb(0, 255, 0), 2);
    EXPECT_EQ(graph().phase, 13);
    EXPECT_EQ(graph().grid_color, ui::rgb(0, 130, 66));
    // Each step lowers the phase by 3 and wraps within 13: 1 − 3 gives 11 and 2 − 3 gives 12.
    const int phases[] = {10, 7, 4, 1, 11, 8, 5, 2, 12, 9};
    for (int phase : phases) {
        histogram.step();
        EXPECT_EQ(graph().phase, phase);
    }
}

TEST_F(HistogramTest, AStepDrawsTheAverageOfItsValuesFromThePreviousPoint)
{
    histogram.create(1, 100, ui::rgb(0, 255, 0), 2);
    const struct {
        std::vector<int> values;
        ui::GraphStep step;
    } steps[] = {
        {{10, 21}, {true, 15, 15}},   // the first point starts at itself
        {{40}, {true, 15, 40}},
        {{}, {false, 0, 0}},          // nothing queued: the picture only scrolls
        {{0, -5}, {true, 40, 1}},     // clamped into the range
        {{300, 100, 99}, {true, 1, 99}},
    };
    // Each queued value is clamped to 1..100 before the integer average: {10, 21} gives 15, {0,
    // −5} gives 1 and 1, so 1, and {300, 100, 99} gives (100 + 100 + 99) / 3 = 99. A line runs
    // from the previous point to that average.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        for (int v : steps[i].values)
            histogram.add(v);
        histogram.step();
        EXPECT_EQ(graph().steps.back(), steps[i].step);
        EXPECT_EQ(histogram.queued(), 0u);
    }
}

TEST_F(HistogramTest, ClearForgetsThePictureThePointAndTheQueue)
{
    histogram.create(1, 100, ui::rgb(0, 255, 0), 2);
    histogram.add(50);
    histogram.step();
    histogram.add(70);
    // The clear drops the drawn step and the still-queued 70, and the grid phase returns to 13.
    histogram.clear();
    EXPECT_TRUE(graph().steps.empty());
    EXPECT_EQ(histogram.queued(), 0u);
    EXPECT_EQ(graph().phase, 13);
    histogram.add(20);
    histogram.step();
    EXPECT_EQ(graph().steps.back(), (ui::GraphStep{true, 20, 20})) << "no previous point after a clear";
    EXPECT_TRUE(host.view_of(owner)->timers().count(7));
}

TEST_F(HistogramTest, KeepsABoundedNumberOfSteps)
{
    histogram.create(1, 100, ui::rgb(0, 255, 0), 2);
    // Steps with an empty queue still scroll and count as steps, so 10 more than the cap leaves
    // exactly kMaxSteps.
    for (std::size_t i = 0; i < HistogramCtrl::kMaxSteps + 10; ++i)
        histogram.step();
    EXPECT_EQ(graph().steps.size(), HistogramCtrl::kMaxSteps);
}

}  // namespace
