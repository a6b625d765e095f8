// Start-up decisions, the page sequencer and the messages at the end of a run, the close watcher.
#include "wizard_fixture.h"

#include "testing/wait.h"

#include <atomic>
#include <fstream>

namespace {

using namespace linkguide_test;
namespace msg = orbx420::wizard_message;

// Adds run helpers and message filters to the shared wizard fixture; each test drives
// CLinkGuideApp through the fixture's scripted dialog host.
class FlowTest : public WizardTest {
protected:
    RunEnd run()
    {
        // Uses the fixture's host_, so pages answer through the script_ entries a test registers.
        CLinkGuideApp app(ctx_, store_);
        app.start();
        return app.run();
    }
    // A run started from these values whose pages all close at once: the first page shown
    // (0: none).
    int first_page(const char* setup_status, const char* country, int os)
    {
        // Resets the state so values from an earlier case do not carry into the next one; the
        // registry values are written again below for the same reason.
        state_ = WizardState{};
        set(orbx420::kSetupStatusValue, setup_status);
        set(orbx420::kCountryValue, country);
        set(orbx420::kUtilityCallValue, "0");
        machine_.os = os;
        // A fresh host per call with no responder, so modal_runs lists only this run's pages and
        // the first entry is the start page.
        ui::MemoryDialogHost host;
        WizardContext ctx{state_, language_, sleeper_, utility_, machine_, survey_, survey_, host};
        CLinkGuideApp app(ctx, store_);
        app.start();
        app.run();
        // Returns 0 when the run showed no modal page at all.
        return host.modal_runs().empty() ? 0 : host.modal_runs()[0];
    }
    std::vector<Message> posted() const
    {
        std::vector<Message> out;
        // Keeps only the messages whose sent flag is false, that is, the posted ones.
        for (const Message& m : utility_.messages)
            if (!m.sent)
                out.push_back(m);
        return out;
    }
};

TEST_F(FlowTest, StartPageFromTheRegistry)
{
    struct Case {
        const char* name;
        const char* setup_status;
        const char* country;
        int os;
        int first_dialog;
    };
    // Trace of the table: setup status "0" with a country outside the United States starts on 144.
    // The United States skips it and starts on 129 or 130 depending on the OS version. Status "2"
    // starts on 129, "3" starts on 130, and an unknown status such as "17" falls back to 144.
    const std::vector<Case> cases = {
        {"first run outside the US", "0", "Asia", 7, 144},
        {"United States on XP", "0", "United States", 7, 129},
        {"United States on 2000", "0", "United States", 5, 130},
        {"utility choice shown", "2", "Europe", 7, 129},
        {"help shown", "3", "Europe", 7, 130},
        {"unexpected", "17", "Europe", 7, 144},
    };
    for (const Case& c : cases) {
        // Tags any failure below with the case name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first_page(c.setup_status, c.country, c.os), c.first_dialog);
    }
}

// A first run in the United States skips the country page; the page of the managing program
// keeps that country instead of writing the list's "Europe", whose channels 12 and 13 the
// region must not use. Where no country is stored, it writes the list's.
TEST_F(FlowTest, TheManagingProgramPageKeepsACountryTheListCannotShow)
{
    struct Case {
        const char* stored;
        const char* setup_status;
        const char* written;
    } cases[] = {{"United States", "0", "United States"}, {"", "2", "Europe"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Both cases start on 129. The first stores "United States" before the run; the second
        // stores nothing and starts past the country page with status "2".
        EXPECT_EQ(first_page(c.setup_status, c.stored, 7), 129);
        EXPECT_EQ(value(orbx420::kCountryValue), c.written);
    }
}

// "Agree" on the country page leads to the offer of help (dialog 130) up to Windows 2000 and to
// the choice of managing program (dialog 129) from Windows XP on.
TEST_F(FlowTest, TheCountryPageRoutesByTheWindowsVersion)
{
    struct Case {
        const char* name;
        int os;
        int next_dialog;
    } cases[] = {{"nt4", 4, 130},        {"windows_2000", 5, 130}, {"windows_xp", 6, 129},
                 {"server_2003", 7, 129}, {"unknown", -2, 129}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state_ = WizardState{};
        set(orbx420::kSetupStatusValue, "0");
        set(orbx420::kCountryValue, "Asia");
        set(orbx420::kUtilityCallValue, "0");
        machine_.os = c.os;
        ui::MemoryDialogHost host;
        // Only the country page is answered; any later page closes at once, which still records
        // its resource in modal_runs.
        host.responder = [](ui::Dialog& d, ui::MemoryView& v) {
            if (d.layout().resource == 144)
                click(v, 1178);  // Agree
        };
        WizardContext ctx{state_, language_, sleeper_, utility_, machine_, survey_, survey_, host};
        CLinkGuideApp app(ctx, store_);
        app.start();
        app.run();
        // Stops the case before the indexing below if fewer than two pages ran.
        ASSERT_GE(host.modal_runs().size(), 2u);
        EXPECT_EQ(host.modal_runs()[0], 144);
        EXPECT_EQ(host.modal_runs()[1], c.next_dialog);
    }
}

// Status "255" means setup finished. The run opens the network list 131 directly, and 1023 on it
// cancels the run. The only posted message is wizard_done with 0.
TEST_F(FlowTest, FinishedSetupGoesToTheNetworkListAfterThePopup)
{
    set(orbx420::kSetupStatusValue, "255");
    set(orbx420::kUtilityCallValue, "0");
    // An empty survey, so the list page has no rows to show.
    survey({});
    script_.on(131, [](ui::Dialog&, ui::MemoryView& v) { click(v, 1023); });
    EXPECT_EQ(run(), RunEnd::cancelled);
    EXPECT_EQ(host_.modal_runs(), (std::vector<int>{131}));
    EXPECT_EQ(posted(), (std::vector<Message>{{msg::wizard_done, 0, false}}));
    // the one-second popup before the list, the second before the message
    EXPECT_NE(std::find(sleeper_.waits.begin(), sleeper_.waits.end(), 1000), sleeper_.waits.end());
}

TEST_F(FlowTest, FirstRunWaitsForTheAdapterThenTheCountryPageStartsTheUtility)
{
    set(orbx420::kFirstTimeValue, "1");
    set(orbx420::kCountryValue, "Asia");
    // The adapter is set to work only after three polls, and the run is expected to poll four
    // times and start the utility once.
    machine_.adapter_polls_until_working = 3;
    script_.on(144, [](ui::Dialog&, ui::MemoryView& v) {
        // Item 1 of the country list is expected to store "Australia". Disagree still leaves
        // FirstTime at "2" and SetupStatus at "0", so the next start resumes at the country page.
        v.user_selects(1183, 1);
        click(v, 1179);  // Disagree
    });
    EXPECT_EQ(run(), RunEnd::cancelled);
    EXPECT_EQ(value(orbx420::kFirstTimeValue), "2");
    EXPECT_EQ(value(orbx420::kSetupStatusValue), "0");
    EXPECT_EQ(value(orbx420::kCountryValue), "Australia");
    EXPECT_EQ(machine_.adapter_polls, 4);
    EXPECT_EQ(utility_.starts, 1);
    EXPECT_GE(utility_.window_polls, 3);  // waited for its window before ending
    EXPECT_EQ(posted(), (std::vector<Message>{{msg::wizard_done, 0, false}}));
}

TEST_F(FlowTest, WindowsServiceChosenEndsWithTheWindowsDialog)
{
    set(orbx420::kSetupStatusValue, "2");
    // 1004 hides 1001 and shows 1006, and 1006 ends the run with utility_choice. windows_service
    // with 1 is sent and show_windows_dialog is posted, while the store keeps only its default
    // entry.
    script_.on(129, [](ui::Dialog&, ui::MemoryView& v) {
        click(v, 1004);
        EXPECT_FALSE(v.is_visible(1001));
        EXPECT_TRUE(v.is_visible(1006));
        click(v, 1006);
    });
    EXPECT_EQ(run(), RunEnd::utility_choice);
    EXPECT_EQ(value(orbx420::kSetupStatusValue), "255");
    EXPECT_EQ(utility_.messages, (std::vector<Message>{{msg::windows_service, 1, true},
                                                       {msg::show_windows_dialog, 0, false}}));
    EXPECT_EQ(store_.load().count, 1);  // no profile written
}

TEST_F(FlowTest, HelpPageBackWithoutUtilityChoiceComesBackAfterThePopup)
{
    set(orbx420::kSetupStatusValue, "2");
    set(orbx420::kDisplaySelectUtilityValue, "0");
    script_.on(129, [](ui::Dialog&, ui::MemoryView& v) { click(v, 1001); });  // reads the value
    // Two handlers for page 130 play in registration order: the first clicks 1009 (Back), the
    // second answers No and 1010, which gives the runs 129, 130, 130.
    script_.on(130, [](ui::Dialog&, ui::MemoryView& v) { click(v, 1009); });
    script_.on(130, [](ui::Dialog&, ui::MemoryView& v) {
        click(v, 1008);  // No: configure it myself
        click(v, 1010);
    });
    EXPECT_EQ(run(), RunEnd::cancelled);
    EXPECT_EQ(host_.modal_runs(), (std::vector<int>{129, 130, 130}));
    EXPECT_EQ(utility_.messages.front(), (Message{msg::windows_service, 0, true}));
    // all_played checks that every registered handler ran, so the second 130 handler cannot be
    // skipped.
    EXPECT_TRUE(script_.all_played());
}

TEST_F(FlowTest, MissingForwardTextOnTheHelpPageReadsFinish)
{
    const auto folder = root_.base() / "lang";
    std::filesystem::create_directories(folder);
    // A language file with only the caption and one other text in the page's section, so the
    // missing forward text falls back to "Finish".
    std::ofstream(folder / "Short.lng") << "[IDD_DLG003]\r\n13000=Caption\r\n13010=Help?\r\n";
    orbx420::Language short_language(folder / "Short.lng");
    WizardContext ctx{state_, short_language, sleeper_, utility_, machine_, survey_, survey_, host_};
    CHelpPage page(ctx);
    script_.on(130, [](ui::Dialog&, ui::MemoryView& v) {
        EXPECT_EQ(v.text(1010), "Finish");
        EXPECT_EQ(v.text(1009), "< &Back");
        EXPECT_EQ(v.caption(), "Caption");
    });
    // Runs the page directly on the fixture's host, outside any app run, so only that page's
    // handler plays.
    host_.run_modal(page);
    EXPECT_TRUE(script_.all_played());
}

TEST_F(FlowTest, UtilityCallLeadsToTheNetworksAndAFullRunEndsWithApply)
{
    set(orbx420::kUtilityCallValue, "1");
    set(orbx420::kFirstTimeValue, "2");
    set(orbx420::kSetupStatusValue, "255");
    survey({open_net("Cafe", 40), wpa2_net("Home", 90)});
    // Trace: 1014 on the list goes to 136, then 133 with the WPA passphrase, then 142 with the
    // profile name, then 141, where 1159 finishes with RunEnd::normal.
    script_.on(131, [](ui::Dialog&, ui::MemoryView& v) { click(v, 1014); });
    script_.on(136, [](ui::Dialog&, ui::MemoryView& v) {
        EXPECT_EQ(v.text(1077), "WPA2-PSK security has been detected");
        click(v, 1076);
    });
    script_.on(133, [](ui::Dialog&, ui::MemoryView& v) {
        type(v, CWpaPassphrasePage::masked, "passphrase!");
        click(v, 1079);
    });
    script_.on(142, [](ui::Dialog&, ui::MemoryView& v) {
        type(v, CSaveProfilePage::name, "Home");
        click(v, 1138);
    });
    script_.on(141, [](ui::Dialog&, ui::MemoryView& v) { click(v, 1159); });
    EXPECT_EQ(run(), RunEnd::normal);
    // The UtilityCall value is reset to "0" after the run, so a later start does not go straight
    // to the list again.
    EXPECT_EQ(value(orbx420::kUtilityCallValue), "0");
    EXPECT_EQ(host_.modal_runs(), (std::vector<int>{131, 136, 133, 142, 141}));
    EXPECT_EQ(utility_.messages.front(), (Message{msg::survey_request, 0, true}));
    EXPECT_EQ(posted(), (std::vector<Message>{{msg::wizard_done, 1, false}}));
    // The table is the default entry at index 0 plus the new "Home" at index 1, hence count 2.
    const orbx420::ProfileTable table = store_.load();
    ASSERT_EQ(table.count, 2);
    EXPECT_EQ(orbx420::field_text(table.profiles[1].ssid), "Home");
}

TEST_F(FlowTest, BackFromSecurityGoesThroughAFreshList)
{
    set(orbx420::kSetupStatusValue, "255");
    survey({wpa2_net("Home", 90)});
    script_.on(131, [](ui::Dialog&, ui::MemoryView& v) { click(v, 1014); });
    script_.on(136, [](ui::Dialog&, ui::MemoryView& v) { click(v, 1076); });
    // Back (1078) from the passphrase page returns to the list through a new survey, so
    // survey_request is counted twice.
    script_.on(133, [](ui::Dialog&, ui::MemoryView& v) { click(v, 1078); });
    script_.on(131, [](ui::Dialog&, ui::MemoryView& v) { click(v, 1023); });
    EXPECT_EQ(run(), RunEnd::cancelled);
    EXPECT_EQ(host_.modal_runs(), (std::vector<int>{131, 136, 133, 131}));
    int requests = 0;
    for (const Message& m : utility_.messages)
        requests += m.message == msg::survey_request;
    EXPECT_EQ(requests, 2);
}

TEST(CloseWatcher, RequestIsAnsweredAndTheWizardEnds)
{
    orbx_testing::TempHostRoot root("linkguide-close");
    winhost::HKEY key = nullptr;
    ASSERT_EQ(winhost::RegCreateKeyEx(winhost::HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420",
                                      winhost::KEY_ALL_ACCESS, &key, nullptr), 0);
    winhost::RegCloseKey(key);
    // An atomic counter, because the test's polling reads it while the watcher may increment it.
    std::atomic<int> closes{0};
    // The first callback answers whether a window exists, and the second is the close action.
    CloseWatcher watcher([] { return true; }, [&] { ++closes; }, std::chrono::milliseconds(20),
                         std::chrono::milliseconds(5));
    // A missing value (setup made none) is no request, and neither is "0".
    EXPECT_FALSE(orbx_testing::eventually([&] { return closes > 0; }, std::chrono::milliseconds(150)));
    orbx420::write_product_value(orbx420::kCloseLgValue, "0");
    EXPECT_FALSE(orbx_testing::eventually([&] { return closes > 0; }, std::chrono::milliseconds(150)));
    // Only "1" triggers a close. The watcher then writes the value back to "0", so the close
    // happens once.
    orbx420::write_product_value(orbx420::kCloseLgValue, "1");
    ASSERT_TRUE(orbx_testing::eventually([&] { return watcher.finished(); }));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(orbx420::read_product_value(orbx420::kCloseLgValue), "0");
}

TEST(CloseWatcher, WithoutAWindowTheWizardKeepsRunning)
{
    orbx_testing::TempHostRoot root("linkguide-close");
    winhost::HKEY key = nullptr;
    ASSERT_EQ(winhost::RegCreateKeyEx(winhost::HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420",
                                      winhost::KEY_ALL_ACCESS, &key, nullptr), 0);
    winhost::RegCloseKey(key);
    // Even a set close value leads to no close when the window callback answers false; the watcher
    // still finishes.
    orbx420::write_product_value(orbx420::kCloseLgValue, "yes");
    std::atomic<int> closes{0};
    CloseWatcher watcher([] { return false; }, [&] { ++closes; }, std::chrono::milliseconds(5),
                         std::chrono::milliseconds(5));
    ASSERT_TRUE(orbx_testing::eventually([&] { return watcher.finished(); }));
    EXPECT_EQ(closes, 0);
}

}  // namespace
