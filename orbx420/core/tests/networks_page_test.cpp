// The Networks page through its window in memory, on a radio double that answers surveys: the
// rows' texts, the survey worker (one at a time, its progress, a failed start or read, a Close
// that stops it), sorting, the selection that Connect takes, and the shared list under readers.
#include "orbx420/networks_page.h"

#include "page_fixture.h"
#include "testing/cases.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using namespace orbx420;
using namespace orbx420_test;
using Page = CWLanAvailableNetworkPage;
using namespace std::chrono_literals;

// The record starts zeroed, and at most one byte less than the name field is copied, so the name
// stays terminated. The BSSID's last byte is the channel: for example, channel 11 gives
// "00:1A:2B:C3:D4:0B".
RT_BSS_ENTRY network(const char* ssid, int channel, int signal, std::uint32_t band = RT_BAND_AUTO,
                     int privacy = 0, std::uint32_t security = RT_SECURITY_NONE, std::uint32_t versions = 0,
                     int infrastructure = 1)
{
    RT_BSS_ENTRY r{};
    std::strncpy(r.m_szSsid, ssid, sizeof r.m_szSsid - 1);
    r.m_nChannel = std::uint8_t(channel);
    r.m_nSignal = std::uint8_t(signal);
    r.m_nBand = band;
    r.m_nPrivacy = std::uint8_t(privacy);
    r.m_nSecurity = security;
    r.m_dwCipherFlags = versions;
    r.m_nInfrastructureMode = std::uint8_t(infrastructure);
    const std::uint8_t bssid[6] = {0x00, 0x1a, 0x2b, 0xc3, 0xd4, std::uint8_t(channel)};
    std::memcpy(r.m_Bssid, bssid, 6);
    return r;
}

// A radio whose surveys find `networks` (or fail to start, or fail to be read).
struct SurveyRadio : RadioControl {
    // Atomic because the survey calls come from the page's worker thread while the test reads and
    // sets these.
    std::atomic<int> begins{0}, reads{0};
    std::atomic<bool> begin_fails{false}, read_fails{false};
    // The test changes this only between surveys, never while a worker reads it.
    std::vector<RT_BSS_ENTRY> networks;

    int32_t RT_SiteSurveyBegin() override
    {
        ++begins;
        // A zero result tells the page that the survey failed to start.
        return begin_fails ? 0 : 1;
    }
    int32_t RT_SiteSurveyEx(RT_BSS_ENTRY* records) override
    {
        ++reads;
        if (read_fails)
            return -1;
        // Copies every network into the page's buffer and returns the count; -1 reports a failed
        // read.
        std::copy(networks.begin(), networks.end(), records);
        return int32_t(networks.size());
    }
};

class NetworksPageTest : public PageTest<SurveyRadio> {
protected:
    NetworksPageTest()
    {
        // Each network has a different channel, signal and security. Quay is the ad hoc one, with
        // infrastructure 0.
        radio.networks = {network("Harbour", 6, 85, RT_BAND_G, 1, RT_SECURITY_WPA, 0x10),
                          network("Lantern", 11, 9, RT_BAND_B, 1),
                          network("Quay", 1, 40, RT_BAND_AUTO, 0, RT_SECURITY_NONE, 0, 0)};
        // With no wait, the worker reads as soon as it starts. Tests that need a survey still
        // running set a long wait.
        page.set_survey_wait(0ms);
    }
    ~NetworksPageTest() override
    {
        // Stops any worker before the window it reports to is closed.
        page.stop_survey();
        host.close(page);
    }

    // A whole survey, as the user sees it: started, the worker done, the next progress tick.
    void survey()
    {
        page.start_survey();
        // Waits up to 10 s for the worker's end. The progress tick that follows moves the
        // published list into the rows.
        ASSERT_TRUE(scans.wait_idle(10s));
        ASSERT_TRUE(view.timer_due(Page::kProgressTimer));
    }
    std::vector<std::string> column(int c) const
    {
        // The texts of column c, in the order the rows are displayed.
        std::vector<std::string> texts;
        for (const ui::ListRow& row : view.rows(Page::kList))
            texts.push_back(row.texts.at(std::size_t(c)));
        return texts;
    }

    Page page{context};
    // Declared after page so the page exists when its window is opened.
    ui::MemoryView& view = open(page);
};

// ---- the rows' texts ----

struct RowCase : orbx_testing::NamedCase {
    RT_BSS_ENTRY record;
    std::vector<std::string> texts;
};

class RowTexts : public NetworksPageTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowTexts, ShowTheRecordAsItsSixColumns)
{
    // The row texts come from the record alone, with the words taken from the English language
    // file.
    EXPECT_EQ(Page::row_texts(GetParam().record, Page::RowWords(english)), GetParam().texts);
}

// In these cases, only bands G and B add a suffix to the channel. Cipher flags 0x10 and 0x81 give
// WPA2-PSK, 0x01 gives WPA-PSK, and 0 gives Unknown; a record without WPA shows WEP when privacy
// is set and None otherwise.
INSTANTIATE_TEST_SUITE_P(
    Records, RowTexts,
    ::testing::Values(
        RowCase{{"g_channel_wpa2"},
                network("Harbour", 6, 85, RT_BAND_G, 1, RT_SECURITY_WPA, 0x10),
                {"Harbour", "6 (G)", "WPA2-PSK", "85 %", "00:1A:2B:C3:D4:06", "Infrastructure"}},
        RowCase{{"b_channel_wep"},
                network("Lantern", 11, 9, RT_BAND_B, 1),
                {"Lantern", "11 (B)", "WEP", "9 %", "00:1A:2B:C3:D4:0B", "Infrastructure"}},
        RowCase{{"no_radio_open_adhoc"},
                network("Quay", 1, 100, RT_BAND_AUTO, 0, RT_SECURITY_NONE, 0, 0),
                {"Quay", "1", "None", "100 %", "00:1A:2B:C3:D4:01", "Ad Hoc"}},
        RowCase{{"wpa_version_1"},
                network("Mill", 3, 50, RT_BAND_A, 1, RT_SECURITY_WPA, 0x01),
                {"Mill", "3", "WPA-PSK", "50 %", "00:1A:2B:C3:D4:03", "Infrastructure"}},
        RowCase{{"wpa_without_versions"},
                network("Signal", 4, 50, RT_BAND_OTHER, 1, RT_SECURITY_WPA, 0),
                {"Signal", "4", "Unknown", "50 %", "00:1A:2B:C3:D4:04", "Infrastructure"}},
        RowCase{{"wpa2_high_bit"},
                network("Tower", 5, 50, RT_BAND_G, 1, RT_SECURITY_WPA, 0x81),
                {"Tower", "5 (G)", "WPA2-PSK", "50 %", "00:1A:2B:C3:D4:05", "Infrastructure"}}),
    orbx_testing::CaseName());

TEST_F(NetworksPageTest, AFullLengthNameIsReadOnlyToItsEnd)
{
    RT_BSS_ENTRY r = network("", 1, 1);
    std::memset(r.m_szSsid, 'N', sizeof r.m_szSsid);  // no terminator inside the field
    // With no terminator, the name is read to the end of the field, which gives all 33 characters.
    EXPECT_EQ(Page::row_texts(r, Page::RowWords(english)).front(), std::string(33, 'N'));
}

// ---- initialisation and activation ----

TEST_F(NetworksPageTest, InitialisationGivesTheColumnsTextsAndIdleList)
{
    // Each column's title and width.
    const std::vector<ui::ListColumn> expected = {{"Network Name (SSID)", 145}, {"Channel", 65},
                                                  {"Security", 85},            {"Signal", 55},
                                                  {"Access Point (BSSID)", 120}, {"Network Type", 100}};
    EXPECT_EQ(view.columns(Page::kList), expected);
    EXPECT_EQ(view.text(Page::kAdapterLabel), "Selected Adapter:");
    EXPECT_EQ(view.text(Page::kScanGroup), "Scan Status");
    EXPECT_EQ(view.text(Page::kHelpGroup), "&Help");
    EXPECT_EQ(view.caption(), "Networks");
    EXPECT_EQ(view.image(Page::kLogo), 138);
    EXPECT_FALSE(view.text(Page::kHelp).empty()) << "Networks.rtf in the help pane";
    EXPECT_TRUE(scans.is_idle()) << "initialisation sets the idle event";
    // -1 means no column is sorted yet.
    EXPECT_EQ(view.state(Page::kList)->sort_column, -1);
}

TEST_F(NetworksPageTest, AnActivationThatFindsTheCounterAtTwoScans)
{
    const struct {
        int count_before;
        bool scans;
        int count_after;
    } cases[] = {{0, false, 1}, {1, false, 2}, {2, true, 3}, {3, false, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count_before);
        const int begins = radio.begins;
        page.set_activation_count(c.count_before);
        page.on_set_active();
        EXPECT_EQ(radio.begins - begins, c.scans ? 1 : 0);
        EXPECT_EQ(page.activation_count(), c.count_after);
        EXPECT_EQ(main.button_sets.back(), kNetworksButtons);
        // Lets each case's worker finish, so its begin is not counted in the next case.
        ASSERT_TRUE(scans.wait_idle(10s));
    }
}

// ---- the survey ----

TEST_F(NetworksPageTest, ASurveyPublishesItsListAndTheTimerShowsIt)
{
    // Lines written from the worker thread are caught as well.
    DebugLines trace;
    page.start_survey();
    EXPECT_EQ(view.text(Page::kScanState), "Scanning for networks...");
    EXPECT_EQ(view.position(Page::kProgress), 0);
    // The progress timer is set with 400 as soon as the survey starts.
    EXPECT_EQ(view.timers().at(Page::kProgressTimer), 400);
    ASSERT_TRUE(scans.wait_idle(10s));
    EXPECT_EQ(scans.snapshot()->count(), 3);
    EXPECT_TRUE(view.rows(Page::kList).empty()) << "the worker never touches the window";

    ASSERT_TRUE(view.timer_due(Page::kProgressTimer));
    EXPECT_EQ(column(0), (std::vector<std::string>{"Harbour", "Lantern", "Quay"}));
    const auto rows = view.rows(Page::kList);
    EXPECT_EQ(rows[0].icon, 133);
    EXPECT_EQ(rows[2].icon, 132);
    // A row's data is the index of its record in the published list; Quay is record 2.
    EXPECT_EQ(rows[2].data, 2);
    EXPECT_EQ(view.position(Page::kProgress), 100);
    EXPECT_EQ(view.text(Page::kScanState), "Scan complete.");
    // The timer is killed once a finished survey has been shown.
    EXPECT_FALSE(view.timers().count(Page::kProgressTimer));
    EXPECT_FALSE(page.survey_running());
    for (const char* line : {"sitesurvey thread begin & set timer\n", "RT_sitesurvey begin\n",
                             "RT_sitesurvey end\n", "sitesurvey thread end\n"})
        EXPECT_TRUE(trace.has(line)) << line;
}

TEST_F(NetworksPageTest, TheProgressAdvancesFourEveryTickUpToAHundred)
{
    // A 10 s wait keeps the worker busy, so the ticks alone move the bar: +4 each, reaching 100 at
    // tick 25 and staying there for ticks 26 to 30.
    page.set_survey_wait(10s);
    page.start_survey();
    for (int tick = 1; tick <= 30; ++tick) {
        ASSERT_TRUE(view.timer_due(Page::kProgressTimer));
        ASSERT_EQ(view.position(Page::kProgress), std::min(100, 4 * tick)) << tick;
    }
    page.stop_survey();
}

TEST_F(NetworksPageTest, ScanWhileASurveyRunsDoesNothing)
{
    page.set_survey_wait(10s);
    page.start_survey();
    ASSERT_TRUE(page.survey_running());
    // Neither a second Scan nor an activation begins another survey while one runs.
    page.start_survey();
    page.on_set_active();
    EXPECT_EQ(radio.begins, 1);
    page.stop_survey();
}

TEST_F(NetworksPageTest, CloseStopsARunningSurveyWithoutReadingIt)
{
    survey();
    // The first survey's list stays published because the stopped survey is never read.
    page.set_survey_wait(10min);  // a wait no test outlives: only the stop ends it
    page.start_survey();
    ASSERT_FALSE(scans.is_idle());
    page.stop_survey();
    EXPECT_FALSE(page.survey_running());
    EXPECT_TRUE(scans.is_idle()) << "the survey's end is signalled";
    EXPECT_EQ(radio.reads, 1) << "only the first survey was read";
    EXPECT_EQ(scans.snapshot()->count(), 3);
    EXPECT_FALSE(view.timers().count(Page::kProgressTimer));
    page.start_survey();
    // Three begins: the first survey, the stopped one, and this one.
    EXPECT_EQ(radio.begins, 3) << "the next Scan starts again";
}

TEST_F(NetworksPageTest, APageDestroyedDuringASurveyStopsItsWorker)
{
    auto other = std::make_unique<Page>(context);
    other->set_survey_wait(10min);
    other->start_survey();  // never initialised: the idle event of this page's window serves
    ASSERT_TRUE(other->survey_running());
    // Destroying the page stops its worker and leaves the shared list idle.
    other.reset();
    EXPECT_FALSE(scans.scan_running());
    EXPECT_TRUE(scans.is_idle());
}

TEST_F(NetworksPageTest, AWindowMadeAgainShowsASurveyThatEndedWithoutIt)
{
    // The survey now runs with no window to report to.
    host.close(page);  // the sheet switched to its reduced set
    page.start_survey();
    ASSERT_TRUE(scans.wait_idle(10s));
    // A window made after the survey ends takes the finished rows and state at once, and needs no
    // timer.
    ui::MemoryView& again = open(page);
    ASSERT_EQ(again.rows(Page::kList).size(), 3u);
    EXPECT_EQ(again.text(Page::kScanState), "Scan complete.");
    EXPECT_FALSE(again.timers().count(Page::kProgressTimer));
}

TEST_F(NetworksPageTest, AFailedStartOnlyTraces)
{
    survey();
    DebugLines trace;
    // A failed begin makes no worker and changes neither the rows nor the shared list.
    radio.begin_fails = true;
    page.start_survey();
    EXPECT_TRUE(trace.has("begin sitesurvey error !"));
    EXPECT_FALSE(page.survey_running());
    EXPECT_TRUE(scans.is_idle());
    EXPECT_FALSE(view.timers().count(Page::kProgressTimer));
    EXPECT_EQ(view.rows(Page::kList).size(), 3u);
}

TEST_F(NetworksPageTest, AFailedReadKeepsThePreviousListAndRebuildsItsRows)
{
    survey();
    view.user_clicks_column(Page::kList, 3);  // sorted rows ...
    // The read fails before any record is copied, so the published list keeps the three records of
    // the first survey.
    radio.read_fails = true;
    radio.networks.clear();
    survey();
    EXPECT_EQ(radio.reads, 2);
    EXPECT_EQ(scans.snapshot()->count(), 3);
    // The rows are rebuilt from the list, so the earlier signal sort is dropped.
    EXPECT_EQ(column(0), (std::vector<std::string>{"Harbour", "Lantern", "Quay"})) << "... rebuilt in list order";
}

TEST_F(NetworksPageTest, ASurveyOfNoNetworksEmptiesTheList)
{
    survey();
    // A successful read of zero networks publishes an empty list, unlike a failed read, which
    // keeps the old one.
    radio.networks.clear();
    survey();
    EXPECT_TRUE(view.rows(Page::kList).empty());
}

// ---- sorting ----

TEST_F(NetworksPageTest, HeadingsSortNumericallyAndASecondClickReverses)
{
    survey();
    const struct {
        int column;
        std::vector<std::string> order;
        bool ascending;
    } clicks[] = {
        {3, {"9 %", "40 %", "85 %"}, true},
        {3, {"85 %", "40 %", "9 %"}, false},
        {1, {"1", "6 (G)", "11 (B)"}, true},
        {1, {"11 (B)", "6 (G)", "1"}, false},
        {0, {"Harbour", "Lantern", "Quay"}, true},
    };
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.column);
        view.user_clicks_column(Page::kList, click.column);
        EXPECT_EQ(column(click.column), click.order);
        EXPECT_EQ(view.state(Page::kList)->sort_column, click.column);
        EXPECT_EQ(view.state(Page::kList)->sort_ascending, click.ascending);
        EXPECT_EQ(page.list().header().arrow(click.column),
                  click.ascending ? SortHeaderCtrl::Arrow::up : SortHeaderCtrl::Arrow::down);
    }
    // Only the sorted column shows an arrow, so column 3 loses its arrow after the click on column
    // 0.
    EXPECT_EQ(page.list().header().arrow(3), SortHeaderCtrl::Arrow::none);
}

TEST_F(NetworksPageTest, SortingKeepsTheSelectedNetwork)
{
    survey();
    view.user_selects_row(Page::kList, 1);  // Lantern
    view.user_clicks_column(Page::kList, 3);
    // Sorting by signal ascending moves Lantern (9 %) from row 1 to row 0, and the selection
    // follows it.
    ASSERT_EQ(view.selection(Page::kList), 0);
    const auto chosen = page.selected_network();
    ASSERT_TRUE(chosen);
    EXPECT_STREQ(chosen->m_szSsid, "Lantern");
}

struct CompareCase : orbx_testing::NamedCase {
    const char* a;
    const char* b;
    int order;
};

class SortCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(SortCompare, OrdersTwoTexts)
{
    const CompareCase& c = GetParam();
    // compare returns -1, 0 or 1 and is checked in both directions.
    EXPECT_EQ(SortListCtrl::compare(c.a, c.b), c.order);
    EXPECT_EQ(SortListCtrl::compare(c.b, c.a), -c.order) << "the order is the same both ways";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SortCompare,
    ::testing::Values(CompareCase{{"numbers_by_value"}, "9 %", "85 %", -1},
                      CompareCase{{"number_before_blank"}, "6 (G)", "11 (B)", -1},
                      CompareCase{{"equal_numbers"}, "6 (G)", "6", 0},
                      CompareCase{{"empty_is_zero"}, "", "0", 0},
                      CompareCase{{"leading_zeros"}, "007", "7 x", 0},
                      CompareCase{{"longer_than_any_integer"}, "123456789012345678901234567890", "99", 1},
                      CompareCase{{"dates_by_year_first"}, "31/12/2005", "01/01/2006", -1},
                      CompareCase{{"dates_by_month"}, "15/02/2006", "01/03/2006", -1},
                      CompareCase{{"dates_by_day"}, "02/03/2006", "01/03/2006", 1},
                      CompareCase{{"text"}, "Harbour", "Lantern", -1},
                      CompareCase{{"text_case_sensitive"}, "harbour", "Harbour", 1},
                      CompareCase{{"number_and_text_as_text"}, "12", "abc", -1},
                      CompareCase{{"date_and_text_as_text"}, "01/01/2006", "Jan", -1}),
    orbx_testing::CaseName());

TEST_F(NetworksPageTest, ColumnsComeFromTheirSpecificationText)
{
    SortListCtrl list(page, 4242);
    // Entries are split at ';' and each width is taken after the last comma, so "A,B,7" gives
    // title "A,B" with width 7. Spaces are kept, and a missing or non-numeric width becomes 0.
    list.create_columns("Name,145;A,B,7; Odd ,x;Last");
    const std::vector<ui::ListColumn> expected = {{"Name", 145}, {"A,B", 7}, {" Odd ", 0}, {"Last", 0}};
    EXPECT_EQ(list.columns(), expected);
}

// ---- Connect and double-click ----

TEST_F(NetworksPageTest, WithoutASelectionConnectAndDoubleClickShowTheMessage)
{
    survey();
    EXPECT_FALSE(page.selected_network());
    view.user_double_clicks(Page::kList);
    // With nothing selected, the test expects two messages, all with the same text, caption and
    // type, and no command posted to the main window.
    ASSERT_EQ(messages_.shown.size(), 2u);
    for (const ShownMessage& m : messages_.shown) {
        EXPECT_EQ(m.text, "Please select a network in the list first.");
        EXPECT_EQ(m.caption, "Wireless Settings");
        EXPECT_EQ(m.type, winhost::MB_OK | winhost::MB_ICONERROR);
    }
    EXPECT_TRUE(main.commands.empty());
}

TEST_F(NetworksPageTest, DoubleClickOnARowAsksTheMainWindowToConnect)
{
    survey();
    view.user_selects_row(Page::kList, 0);
    view.user_double_clicks(Page::kList);
    // With a row selected, the double-click posts the Connect command and shows no message.
    EXPECT_EQ(main.commands, std::vector<int>{Page::kConnectCommand});
    EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(NetworksPageTest, TheSelectionNamesTheRecordItsRowShows)
{
    survey();
    // A newer list is published, but the rows still show the old one until the next tick.
    std::vector<RT_BSS_ENTRY> newer = {network("Newcomer", 13, 70), network("Other", 2, 20)};
    // The newer list has only two records, so row 2 can only be resolved through the list the rows
    // were built from.
    scans.publish(newer);
    view.user_selects_row(Page::kList, 2);
    const auto chosen = page.selected_network();
    ASSERT_TRUE(chosen);
    EXPECT_STREQ(chosen->m_szSsid, "Quay");
    EXPECT_EQ(chosen->m_nChannel, 1);
}

TEST_F(NetworksPageTest, HelpPaneShowsAndHides)
{
    for (bool shown : {false, true}) {
        // One call shows or hides both the help group and its pane.
        page.show_help(shown);
        EXPECT_EQ(view.is_visible(Page::kHelpGroup), shown);
        EXPECT_EQ(view.is_visible(Page::kHelp), shown);
    }
}

TEST_F(NetworksPageTest, TheAdapterListShowsTheAdapterNames)
{
    app.adapter_names = {"VENTORA ORBX420 Wireless", "Second"};
    page.fill_adapter_list();
    EXPECT_EQ(view.items(Page::kAdapterList), app.adapter_names);
    // The adapter list holds the application's adapter names, with the first one selected.
    EXPECT_EQ(view.selection(Page::kAdapterList), 0);
}

// ---- the shared list under readers ----

// Every published list has n records that all carry n: a reader that sees a record of another
// count saw a list mixed from two publishes.
TEST(ScanListStress, ReadersSeeOneWholeListWithItsCount)
{
    ScanList scans;
    std::atomic<bool> done{false};
    std::atomic<long> reads{0}, torn{0};
    std::vector<std::thread> readers;
    // Each reader takes a snapshot and checks that every record in it carries the snapshot's count
    // in both channel and signal.
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!done) {
                const auto snapshot = scans.snapshot();
                for (const RT_BSS_ENTRY& record : snapshot->records)
                    if (record.m_nChannel != snapshot->count() || record.m_nSignal != snapshot->count())
                        ++torn;
                ++reads;
            }
        });
    std::vector<RT_BSS_ENTRY> records(RT_MAX_BSS);
    for (int round = 0; round < 20000; ++round) {
        // n cycles from 0 to RT_MAX_BSS inclusive, so empty and full lists are both published.
        const int n = round % (RT_MAX_BSS + 1);
        for (int i = 0; i < n; ++i) {
            records[std::size_t(i)].m_nChannel = std::uint8_t(n);
            records[std::size_t(i)].m_nSignal = std::uint8_t(n);
        }
        // Only the first n records are published. Entries left over from larger rounds are outside
        // the span and never seen.
        scans.publish(std::span(records).first(std::size_t(n)));
    }
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(torn, 0);
    // Shows that the readers ran at all, so a torn count of zero means something.
    EXPECT_GT(reads, 0);
    RecordProperty("reads", std::to_string(reads.load()));
}

}  // namespace
