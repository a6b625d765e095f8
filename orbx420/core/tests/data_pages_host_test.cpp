// The Networks and Statistics pages on the simulated machine, through the real adapter control
// library: a survey lists the scenario's networks with their security, band and type, and the
// statistics of an associated adapter show rates, packets and a moving graph.
#include "orbx420/networks_page.h"
#include "orbx420/samples.h"
#include "orbx420/statistics_page.h"

#include "testing/paths.h"
#include "testing/radio_fixture.h"
#include "testing/wait.h"
#include "radioctl/radioctl.h"
#include "state.h"
#include "ui/memory_view.h"
#include "zelapi/library.h"

#include <map>
#include <string>

namespace hostd_test {
namespace {

using namespace orbx420;
using namespace std::chrono_literals;

// Builds the export table from the library linked into the test: the macro expands once for each
// export and stores that function's address in the field of the same name.
RadioExports linked_exports()
{
    RadioExports x;
#define ORBX420_TEST_LINK(ret, name, params, args) x.name = &::name;
    ORBX420_RADIO_EXPORTS(ORBX420_TEST_LINK)
#undef ORBX420_TEST_LINK
    return x;
}

class DataPagesHostTest : public RadioTest {
protected:
    // The library is attached and initialised only if the base fixture set up without a fatal
    // failure. attached_ records that, so TearDown stops and detaches only what was attached.
    void SetUp() override
    {
        RadioTest::SetUp();
        if (HasFatalFailure())
            return;
        radioctl::resetState();
        zelapi::attachLibrary(true, reinterpret_cast<const void*>(0x1234), base_);
        attached_ = true;
        ASSERT_TRUE(RT_Initialize());
    }
    void TearDown() override
    {
        if (attached_) {
            RT_Stop();
            zelapi::detachLibrary(true);
        }
        // State is reset both before and after each test so that no adapter state carries over to
        // the next.
        radioctl::resetState();
        RadioTest::TearDown();
    }

    Language english{std::filesystem::path(orbx_testing::data_dir()) / "English.lng"};
    ExportedRadio radio{linked_exports()};
    ui::MemoryDialogHost dialogs;
    // sample is declared after the language, radio and dialog host it takes, so they are built
    // before it.
    SamplePageContext sample{english, radio, dialogs};
    bool attached_ = false;
};

TEST_F(DataPagesHostTest, ASurveyListsTheScenariosNetworks)
{
    CWLanAvailableNetworkPage page(sample.context());
    dialogs.show_modeless(page);
    ui::MemoryView& view = *dialogs.view_of(page);
    // The scan takes the scenario's 400 ms; the page waits longer before it reads.
    page.set_survey_wait(std::chrono::milliseconds(4 * test_scan_ms));
    page.start_survey();
    // Waits up to 30 s for the page's scans to go idle; after that the progress timer must still
    // be due.
    ASSERT_TRUE(sample.scans().wait_idle(30s));
    ASSERT_TRUE(view.timer_due(CWLanAvailableNetworkPage::kProgressTimer));

    // Rows are keyed by their first column, the SSID, so the hidden network sits under the empty
    // key and two rows with one SSID would fold into one.
    std::map<std::string, std::vector<std::string>> rows;
    for (const ui::ListRow& row : view.rows(CWLanAvailableNetworkPage::kList))
        rows[row.texts.at(0)] = row.texts;
    EXPECT_EQ(rows.size(), std::size_t(heard_networks)) << "all but the far one; the hidden one without a name";
    EXPECT_TRUE(rows.count(""));
    const struct {
        const char* ssid;
        const char* security;
        const char* type;
    } expected[] = {{"Cafe", "None", "Infrastructure"},   {"WepOpen", "WEP", "Infrastructure"},
                    {"Wpa", "WPA-PSK", "Infrastructure"}, {"Wpa2", "WPA2-PSK", "Infrastructure"},
                    {"Cell", "None", "Ad Hoc"}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.ssid);
        ASSERT_TRUE(rows.count(e.ssid));
        // Column 2 holds the security text and column 5 the network type; column 1 (channel and
        // band) and column 4 (BSSID) are checked below.
        EXPECT_EQ(rows[e.ssid][2], e.security);
        EXPECT_EQ(rows[e.ssid][5], e.type);
    }
    EXPECT_EQ(rows["WepOpen"][1], "1 (B)");
    EXPECT_EQ(rows["Wpa2"][4], "02:00:00:00:00:07");
    EXPECT_EQ(view.text(CWLanAvailableNetworkPage::kScanState), "Scan complete.");
    dialogs.close(page);
}

TEST_F(DataPagesHostTest, StatisticsOfALinkShowRatesPacketsAndAMovingGraph)
{
    // Rejoins Cafe with the network type, privacy and authentication mode given, then waits until
    // the simulated adapter reports association before the page is shown.
    RT_Disassociate();
    RT_SetNetworkType(1);
    RT_SetPrivacy(0);
    RT_SetAuthenticaionMode(0);
    RT_SetSSID("Cafe");
    ASSERT_EQ(wait_for([](const hostd::AdapterState& s) { return s.link == "associated"; }).link, "associated");

    CStaticsPage page(sample.context());
    dialogs.show_modeless(page);
    ui::MemoryView& view = *dialogs.view_of(page);
    // Each of the three rounds takes a background reading and waits until both the transmit and
    // receive counters have grown. Then foreground_update shows the change and must leave the
    // graph timer due.
    for (int second = 0; second < 3; ++second) {
        RT_STATISTICS before{};
        RT_GetStatistics(&before);
        page.background_update();
        // The machine's background traffic moves the counters in real time.
        ASSERT_TRUE(orbx_testing::eventually([&] {
            RT_STATISTICS now{};
            RT_GetStatistics(&now);
            return now.m_dwXmitOk > before.m_dwXmitOk && now.m_dwRcvOk > before.m_dwRcvOk;
        }));
        page.foreground_update();
        ASSERT_TRUE(view.timer_due(CStaticsPage::kGraph));
    }
    EXPECT_NE(view.text(CStaticsPage::kTxMbps), "0.00");
    EXPECT_NE(view.text(CStaticsPage::kTxMbps), "1.00") << "the link's rate replaced the first value";
    EXPECT_NE(view.text(CStaticsPage::kRxMbps), "0.00");
    EXPECT_GT(std::stoi(view.text(CStaticsPage::kTxPackets)), 0);
    EXPECT_GT(std::stoi(view.text(CStaticsPage::kRxPackets)), 0);
    EXPECT_GT(std::stoll(view.text(CStaticsPage::kRxTotal)), 0);
    const ui::Graph graph = view.graph(CStaticsPage::kGraph);
    // One graph step per round, and each must be drawn.
    ASSERT_EQ(graph.steps.size(), 3u);
    for (const ui::GraphStep& step : graph.steps)
        EXPECT_TRUE(step.drawn);
    EXPECT_NE(graph.phase, 13) << "the grid moved";
    dialogs.close(page);
}

}  // namespace
}  // namespace hostd_test
