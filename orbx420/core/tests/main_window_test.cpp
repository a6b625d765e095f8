/*
 * Tests the utility's main window, CQm550cfgDlg, driven tick by tick over a fake radio, in-memory
 * dialog and view hosts, and a shell and sleeper that record what they are asked to do. The
 * fixture opens the adapter in SetUp, but each test builds the window itself through open(). That
 * lets a test set the setup status, the tray or the fake networks first. The callbacks passed to
 * the window read fixture fields (service state, machine epoch, wizard state), so a test changes
 * them between ticks to model the service taking over, a restart or a wizard that ends. Checks go
 * through the tray icons, timers, product values, the radio's call counts and the dialogs the host
 * ran.
 */
#include "orbx420/main_window.h"
#include "orbx420/coexistence.h"

#include "core_fixture.h"
#include "fake_radio.h"
#include "orbx420/product_values.h"
#include "orbx420/utility.h"
#include "ui/memory_view.h"
#include "testing/paths.h"
#include "testing/wait.h"
#include "winhost/message_box.h"
#include "winhost/clock.h"
#include "winhost/tray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace {

using namespace orbx420;
using orbx420_test::FakeRadio;

// Shows sheet pages as modeless dialogs in its own host, so a test can find a page's view through
// host.view_of.
struct MemorySheet : SheetSite {
    ui::MemoryDialogHost host;
    void create_page(ui::Dialog& page) override { host.show_modeless(page); }
    void destroy_page(ui::Dialog& page) override { host.close(page); }
    void set_tabs(const std::vector<std::string>&, int) override {}
};

// Records what the window asks of its shell: the last show state, each relayout amount, the last
// tray menu and the number of quits; tray decides whether a tray exists.
struct MemoryShell : MainWindowShell {
    bool shown = false;
    std::vector<int> relayouts;
    std::vector<MenuItem> menu;
    int quits = 0;
    void show(bool s) override { shown = s; }
    void relayout(int collapsed_by) override { relayouts.push_back(collapsed_by); }
    // Keeps the items for the test to inspect and returns 0 for the choice.
    int track_menu(const std::vector<MenuItem>& items) override { return menu = items, 0; }
    void quit() override { ++quits; }
    bool tray = true;
    bool has_tray() const override { return tray; }
};

// Returns at once; tells who asks what each wait was for.
struct NoSleep : Sleeper {
    // Set by a test to see each requested duration; empty means the wait just returns.
    std::function<void(std::chrono::milliseconds)> on_sleep;
    void sleep(std::chrono::milliseconds duration) override
    {
        if (on_sleep)
            on_sleep(duration);
    }
};

class MainWindowTest : public orbx420_test::CoreTest {
protected:
    // The window is not built here, so a test can change settings, the tray or the radio before
    // calling open().
    void SetUp() override
    {
        CoreTest::SetUp();
        write_product_value("SetupStatus", "255");
        app_.os_code = 6;
        app_.adapter_ready = open_adapter(radio_, app_);
    }
    void TearDown() override
    {
        // Guarded because some tests could end before open(); the order matches the teardown in
        // the linked-SSID tests.
        if (window_) {
            window_->monitor().stop();
            for (SheetPage* page : window_->sheet().pages())
                if (page->exists())
                    sheet_.destroy_page(*page);
            window_->status_bar().destroyed();
            window_->destroyed();
        }
        window_.reset();
    }

    CQm550cfgDlg& open()
    {
        window_ = std::make_unique<CQm550cfgDlg>(CQm550cfgDlg::Parts{
            language_, radio_, app_, host_, sheet_, shell_, sleeper_,
            [this](std::string_view) { return service_; }, [this] { return epoch_; },
            WizardProcess{[this](const std::filesystem::path&) { return ++wizard_starts_, wizard_running_ = true; },
                          [this] { return wizard_running_; },
                          [this] { return std::exchange(wizard_running_, false); }}});
        view_ = std::make_unique<ui::MemoryView>(window_->layout());
        window_->status_bar().created(status_view_);
        window_->created(*view_);
        return *window_;
    }
    std::vector<winhost::TrayIcon> icons() const { return winhost::tray_icons(); }

    Language language_{std::filesystem::path(orbx_testing::data_dir()) / "English.lng"};
    FakeRadio radio_;
    AppState app_;
    ui::MemoryDialogHost host_;
    MemorySheet sheet_;
    MemoryShell shell_;
    NoSleep sleeper_;
    int service_ = 0;  // the wireless service is stopped
    std::uint64_t epoch_ = 1;  // the simulated machine's
    // How often the window started the wizard, and whether the simulated wizard is still running.
    int wizard_starts_ = 0;
    bool wizard_running_ = false;
    ui::MemoryView status_view_{status_bar_layout()};
    std::unique_ptr<ui::MemoryView> view_;
    std::unique_ptr<CQm550cfgDlg> window_;
};

TEST_F(MainWindowTest, TrayIconFollowsTheSignalAcrossSeventyPercent)
{
    // Associated above 70 percent, associated at 70, and not associated give three different
    // icons; the tip names the network only while associated.
    CQm550cfgDlg& w = open();
    struct Case {
        bool associated;
        int signal;
        int icon;
        const char* tip;
    } cases[] = {{true, 71, 166, "VENTORA ORBX420 is connected to CoffeeHouse"},
                 {true, 70, 174, "VENTORA ORBX420 is connected to CoffeeHouse"},
                 {false, 90, 167, "VENTORA ORBX420 scanning..."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        radio_.associated = c.associated;
        radio_.signal = c.signal;
        w.tick();
        ASSERT_EQ(icons().size(), 1u);
        EXPECT_EQ(icons()[0].icon, c.icon);
        EXPECT_EQ(icons()[0].tip, c.tip);
    }
}

TEST_F(MainWindowTest, UnplugHidesRemovesTheIconAndClosesOpenDialogs_ReplugShowsAndAppliesNextTick)
{
    CQm550cfgDlg& w = open();
    radio_.associated = true;
    w.tick();
    // The first tick after open leaves an apply pending; the second carries it out.
    w.tick();  // the first tick's pending apply is done
    ASSERT_FALSE(w.pending_apply());
    ASSERT_EQ(icons().size(), 1u);

    // The notice is open when the adapter goes.
    int closed_with = 0;
    // Runs while the notice is modal: the adapter is pulled and a tick runs from inside the
    // dialog, so the notice must be closed by that tick.
    host_.responder = [&](ui::Dialog& d, ui::MemoryView&) {
        radio_.unplugged = true;
        w.tick();
        closed_with = d.ended() ? d.result() : -1;
    };
    w.window_message(CQm550cfgDlg::show_notice, 0, 0);
    // IDCANCEL shows the tick ended the notice; -1 would mean it was still open.
    EXPECT_EQ(closed_with, ui::IDCANCEL);
    EXPECT_FALSE(app_.adapter_ready);
    EXPECT_TRUE(icons().empty());
    EXPECT_FALSE(w.monitor().running());

    radio_.unplugged = false;
    shell_.shown = false;
    // With the adapter back, one tick rebinds it and shows the window, but the profile is only
    // applied at the tick after.
    w.tick();
    EXPECT_TRUE(app_.adapter_ready);
    EXPECT_TRUE(shell_.shown);
    EXPECT_TRUE(w.pending_apply()) << "the current profile is applied one tick later";
    w.tick();
    EXPECT_FALSE(w.pending_apply());
}

// A first-run wizard can be killed on any page; the utility must not wait for it for ever.
TEST_F(MainWindowTest, AWizardGoneWithoutAWordLeavesTheUtilityConnecting_ThePlugInAfterStartsItAgain)
{
    // A setup status of 2 makes the window start the wizard instead of connecting.
    write_product_value("SetupStatus", "2");  // it got as far as the choice of utility
    CQm550cfgDlg& w = open();
    w.tick();
    w.tick();
    EXPECT_EQ(wizard_starts_, 1);
    EXPECT_FALSE(shell_.shown);
    EXPECT_FALSE(w.monitor().running()) << "the utility waits while the wizard runs";

    // The wizard ending without telling the utility is modelled by clearing the running flag.
    wizard_running_ = false;
    w.tick();
    EXPECT_TRUE(w.pending_apply()) << "the current profile is applied as on a plain start";
    w.tick();
    EXPECT_FALSE(w.pending_apply());
    EXPECT_TRUE(w.monitor().running());
    EXPECT_EQ(wizard_starts_, 1) << "once per plug-in";

    // An unplug and replug resets the once-per-plug-in rule, so the wizard starts again while the
    // setup status is unchanged.
    radio_.unplugged = true;
    w.tick();
    radio_.unplugged = false;
    w.tick();
    EXPECT_EQ(wizard_starts_, 2) << "SetupStatus is still not done";
    EXPECT_TRUE(wizard_running_);
    EXPECT_FALSE(w.monitor().running());
}

// Link Any asks for a scan and waits on the window's thread for the list; a posted command would
// arrive only after it gave up.
TEST_F(MainWindowTest, LinkAnysScanRequestStartsTheSurveyWithoutTheMessageLoop)
{
    CQm550cfgDlg& w = open();
    // The survey count before the request; the increase must be seen before any message loop runs,
    // showing the survey starts synchronously.
    const int surveys = radio_.calls["SiteSurveyBegin"];
    w.post_scan_command();
    EXPECT_EQ(radio_.calls["SiteSurveyBegin"], surveys + 1);
}

// Apply waits on the window's sleeper, which keeps the windows painting; a plain sleep would
// leave the wait box a blank rectangle.
TEST_F(MainWindowTest, ApplyWaitsOnTheWindowsSleeperWithTheWaitBoxOpen)
{
    CQm550cfgDlg& w = open();
    std::vector<std::vector<int>> open_while_waiting;
    // Only the wait with Apply's duration is recorded, with the modeless dialogs open at that
    // moment.
    sleeper_.on_sleep = [&](std::chrono::milliseconds duration) {
        if (duration == CSettingPage::apply_wait)
            open_while_waiting.push_back(host_.open_modeless());
    };
    w.window_message(winhost::WM_COMMAND, CQm550cfgDlg::apply, 0);
    ASSERT_EQ(open_while_waiting.size(), 1u);
    // The wait box (CModeless) is among the dialogs open during the wait, and is gone once Apply
    // returns.
    EXPECT_NE(std::find(open_while_waiting[0].begin(), open_while_waiting[0].end(), CModeless::resource),
              open_while_waiting[0].end());
    const std::vector<int> after = host_.open_modeless();
    EXPECT_EQ(std::find(after.begin(), after.end(), CModeless::resource), after.end()) << "the wait box stayed";
}

// Connect on an ad hoc network of the Networks page joins it on the channel its row shows, and
// the profile that the utility applies at its next start carries that channel too.
TEST_F(MainWindowTest, ConnectToAnAdHocNetworkUsesItsChannel)
{
    // One fake network with channel 3 in band B and infrastructure mode 0, the ad hoc case this
    // test is about.
    RT_BSS_ENTRY quay{};
    std::strcpy(quay.m_szSsid, "Quay");
    quay.m_nChannel = 3;
    quay.m_nBand = RT_BAND_B;
    quay.m_nInfrastructureMode = 0;
    radio_.networks = {quay};
    CQm550cfgDlg& w = open();
    CWLanAvailableNetworkPage& page = w.networks_page();
    // A zero wait lets the survey finish at once; its end is still polled since it finishes off
    // the test's thread.
    page.set_survey_wait(std::chrono::milliseconds(0));
    page.start_survey();
    ASSERT_TRUE(orbx_testing::eventually([&] { return !page.survey_running(); }, std::chrono::seconds(10)));
    page.refresh();
    ui::MemoryView* rows = sheet_.host.view_of(page);
    ASSERT_NE(rows, nullptr);
    // Selects row 0, the only network, then Connect runs from the main window's command.
    rows->user_selects_row(CWLanAvailableNetworkPage::kList, 0);
    w.window_message(winhost::WM_COMMAND, CQm550cfgDlg::connect, 0);

    // Both the current profile and its entry in the stored table must carry channel 3, so the next
    // start applies the same channel.
    const ProfileStore store(language_);
    const std::optional<ProfilePair> current = store.read_current();
    ASSERT_TRUE(current);
    EXPECT_EQ(field_text(current->profile.ssid), "Quay");
    EXPECT_EQ(current->profile.channel, 3);
    const ProfileTable table = store.load_table();
    // Only the first count entries are in use; the search stops there.
    const auto end = table.profiles.begin() + table.count;
    const auto entry = std::find_if(table.profiles.begin(), end,
                                    [](const auto& p) { return field_text(p.ssid) == "Quay"; });
    ASSERT_NE(entry, end);
    EXPECT_EQ(entry->channel, 3);
}

TEST_F(MainWindowTest, ARestartedMachineLosesTheAdapterUntilTheNextTickBindsItAgain)
{
    CQm550cfgDlg& w = open();
    w.tick();
    ASSERT_EQ(icons().size(), 1u);
    const int stops = radio_.calls["Stop"];

    // A new epoch models a restarted machine: the next tick drops the adapter, removes the icon
    // and stops the radio.
    epoch_ = 2;
    w.tick();
    EXPECT_FALSE(app_.adapter_ready);
    EXPECT_TRUE(icons().empty());
    EXPECT_GT(radio_.calls["Stop"], stops);

    // The tick after that binds the adapter again under the new epoch; a further tick sees the
    // same epoch and leaves it bound.
    w.tick();
    EXPECT_TRUE(app_.adapter_ready);
    w.tick();
    EXPECT_TRUE(app_.adapter_ready) << "bound on the new machine: no second teardown";
    EXPECT_EQ(icons().size(), 1u);
}

TEST_F(MainWindowTest, SuspendStopsTheTimerAndLetsTheAdapterGo_ResumeRestartsItAfterTheWait)
{
    CQm550cfgDlg& w = open();
    w.tick();
    ASSERT_NE(winhost::next_timer_due(), winhost::INFINITE);

    // The test sends this message with wparam 0 for a suspend and with 7 for a resume; returning 1
    // allows it.
    EXPECT_EQ(w.window_message(0x0218, 0, 0), 1) << "suspend is allowed";
    EXPECT_EQ(winhost::next_timer_due(), winhost::INFINITE);
    EXPECT_FALSE(app_.adapter_ready);
    EXPECT_TRUE(icons().empty());

    w.resume_wait = std::chrono::milliseconds(50);
    // After a resume the timer stays off until resume_wait ends; the wait's end arrives as a
    // message, so the loop below pumps messages until a timer is due again.
    EXPECT_EQ(w.window_message(0x0218, 7, 0), 1);
    EXPECT_EQ(winhost::next_timer_due(), winhost::INFINITE) << "not before the wait";
    EXPECT_TRUE(orbx_testing::eventually([] {
        winhost::MSG msg;
        while (winhost::PeekMessage(&msg, nullptr, 0, 0, winhost::PM_REMOVE))
            winhost::DispatchMessage(&msg);
        return winhost::next_timer_due() != winhost::INFINITE;
    }));
}

// The end of a first resume's wait, still queued when a second resume starts a longer one, is
// not taken for the end of the second: the timer stays off, and the window thread never waits
// for the second.
TEST_F(MainWindowTest, AnEarlierResumesEndDoesNotEndALaterOnesWait)
{
    CQm550cfgDlg& w = open();
    w.tick();
    // A suspend and a first resume with no wait; the loop takes that resume's end message off the
    // queue without dispatching it.
    w.window_message(0x0218, 0, 0);
    w.resume_wait = std::chrono::milliseconds(0);
    w.window_message(0x0218, 7, 0);
    winhost::MSG stale{};
    ASSERT_TRUE(orbx_testing::eventually([&] {
        while (winhost::PeekMessage(&stale, nullptr, 0, 0, winhost::PM_REMOVE)) {
            if (stale.message == winhost::UINT(CQm550cfgDlg::resume_done))
                return true;
            winhost::DispatchMessage(&stale);
        }
        return false;
    }));
    w.resume_wait = std::chrono::seconds(2);
    // A second resume starts a 2-second wait; dispatching the first resume's stale end message
    // then must leave the timer off.
    w.window_message(0x0218, 7, 0);
    winhost::DispatchMessage(&stale);
    EXPECT_EQ(winhost::next_timer_due(), winhost::INFINITE);
    w.window_message(0x0218, 0, 0);  // a suspend ends the second wait
}

// "LinkedSSID", the product value that tells the wizard which network the adapter is on.
TEST_F(MainWindowTest, LinkedSsidIsWrittenWhileAssociatedAndFollowsAChangeOfNetwork)
{
    // Same steps as the linked-SSID test file, with this fixture's window.
    open();
    write_product_value(kLinkedSsidValue, "before");
    window_->tick();
    EXPECT_EQ(read_product_value(kLinkedSsidValue), "before") << "not associated: left alone";

    radio_.associated = true;
    window_->tick();
    EXPECT_EQ(read_product_value(kLinkedSsidValue), "CoffeeHouse");

    radio_.ssid = "OfficeWPA2";
    window_->tick();
    EXPECT_EQ(read_product_value(kLinkedSsidValue), "OfficeWPA2");

    radio_.associated = false;
    window_->tick();
    EXPECT_EQ(read_product_value(kLinkedSsidValue), "OfficeWPA2") << "kept after the link is lost";
    radio_.ssid = "CoffeeHouse";
    radio_.associated = true;
    window_->tick();
    EXPECT_EQ(read_product_value(kLinkedSsidValue), "CoffeeHouse");
}

// A value another program reset meanwhile is written again by the next tick, not only at the next
// change of network.
TEST_F(MainWindowTest, LinkedSsidResetByAnotherProgramIsWrittenAgain)
{
    open();
    radio_.associated = true;
    window_->tick();
    ASSERT_EQ(read_product_value(kLinkedSsidValue), "CoffeeHouse");
    write_product_value(kLinkedSsidValue, "");
    window_->tick();
    EXPECT_EQ(read_product_value(kLinkedSsidValue), "CoffeeHouse");
}

TEST_F(MainWindowTest, EuropeLeavesOnlyExitInTheTrayMenu)
{
    CQm550cfgDlg& w = open();
    w.tick();
    // A right click on the tray icon, wparam 1, pops the menu; normally it has two items, the
    // first toggling the notice.
    w.window_message(CQm550cfgDlg::tray_message, 1, winhost::WM_RBUTTONUP);
    ASSERT_EQ(shell_.menu.size(), 2u);
    EXPECT_EQ(shell_.menu[0].id, CQm550cfgDlg::toggle_notice);

    // With Country set to Europe, the next tick leaves only Exit.
    write_product_value("Country", "Europe");
    w.tick();
    w.window_message(CQm550cfgDlg::tray_message, 1, winhost::WM_RBUTTONUP);
    ASSERT_EQ(shell_.menu.size(), 1u);
    EXPECT_EQ(shell_.menu[0].id, CQm550cfgDlg::tray_exit);
}

TEST_F(MainWindowTest, ServiceTakingOverLeavesStatisticsAndAbout_ItsStopBringsTheFourBack)
{
    CQm550cfgDlg& w = open();
    w.tick();
    ASSERT_EQ(w.sheet().pages().size(), 4u);

    // The radio reports the other wireless configuration and the service answers 1, so the service
    // manages the adapter.
    radio_.xp_config = true;
    service_ = 1;
    w.tick();
    // Only two pages stay, with resources 108 and 140, and Apply is hidden.
    ASSERT_EQ(w.sheet().pages().size(), 2u);
    EXPECT_EQ(w.sheet().pages()[0]->layout().resource, 108);
    EXPECT_EQ(w.sheet().pages()[1]->layout().resource, 140);
    EXPECT_FALSE(view_->is_visible(CQm550cfgDlg::apply));

    const int surveys = radio_.calls["SiteSurveyBegin"];
    // The service stopping brings back all four pages, starts a survey, clears service_manages and
    // selects the first tab.
    service_ = 0;
    w.tick();
    EXPECT_EQ(w.sheet().pages().size(), 4u);
    EXPECT_FALSE(app_.service_manages);
    // A profile applied now may need a scan list from the Networks page nobody opened yet.
    EXPECT_TRUE(w.networks_page().exists());
    EXPECT_GT(radio_.calls["SiteSurveyBegin"], surveys);
    EXPECT_EQ(w.sheet().active(), 0);
}

TEST_F(MainWindowTest, SelectUtilityIsOfferedOnlyWhileDisplaySelectUtilityIsOne)
{
    CQm550cfgDlg& w = open();
    radio_.xp_config = true;
    service_ = 1;
    app_.ask_utility_choice = true;
    w.tick();
    // Asked for, but with no DisplaySelectUtility value, the choice dialog does not run.
    EXPECT_TRUE(host_.modal_runs().empty()) << "no value: never offered";

    write_product_value("DisplaySelectUtility", "1");
    app_.ask_utility_choice = true;
    // The simulated user picks Windows, ticks don't-ask and presses OK, so the service is enabled
    // once and the value is set to 0.
    host_.responder = [](ui::Dialog&, ui::MemoryView& v) {
        v.user_clicks(CSelectUtilityZero::windows);
        v.user_clicks(CSelectUtilityZero::dont_ask);
        v.user_clicks(ui::IDOK);
    };
    w.tick();
    ASSERT_EQ(host_.modal_runs(), std::vector<int>{CSelectUtilityZero::resource});
    EXPECT_EQ(radio_.calls["EnableZeroConfig on"], 1);
    EXPECT_EQ(read_product_value("DisplaySelectUtility"), "0");
    // The same plug-in asks only once.
    w.tick();
    EXPECT_EQ(host_.modal_runs().size(), 1u) << "once per plug-in";
}

TEST_F(MainWindowTest, ServiceQuestionFollowsQbNoAsk)
{
    CQm550cfgDlg& w = open();
    // With QbNoAsk 1 the question is skipped and the window starts hidden.
    write_product_value("QbNoAsk", "1");
    app_.service_manages = true;
    w.window_message(CQm550cfgDlg::ask_service, 0, 0);
    EXPECT_TRUE(host_.modal_runs().empty());
    EXPECT_TRUE(app_.hidden_start);

    write_product_value("QbNoAsk", "0");
    // With QbNoAsk 0 the user ticks don't-ask and answers yes: the service is turned off, the
    // window is not hidden, and QbNoAsk is stored as 1.
    host_.responder = [](ui::Dialog&, ui::MemoryView& v) {
        v.user_clicks(CZeroConfig::dont_ask);
        v.user_clicks(CZeroConfig::yes);
    };
    w.window_message(CQm550cfgDlg::ask_service, 0, 0);
    EXPECT_EQ(host_.modal_runs(), std::vector<int>{CZeroConfig::resource});
    EXPECT_EQ(radio_.calls["EnableZeroConfig off"], 1);
    EXPECT_FALSE(app_.service_manages);
    EXPECT_FALSE(app_.hidden_start);
    EXPECT_EQ(read_product_value("QbNoAsk"), "1");
}

TEST_F(MainWindowTest, HelpToggleCollapsesFirstAndSwapsTheButtonText)
{
    CQm550cfgDlg& w = open();
    // The first press shows help and relayouts by a positive amount; the second relayouts by 0,
    // and the button text changes with each press.
    w.window_message(winhost::WM_COMMAND, CQm550cfgDlg::help, 0);
    EXPECT_TRUE(w.help_shown());
    ASSERT_FALSE(shell_.relayouts.empty());
    EXPECT_GT(shell_.relayouts.back(), 0) << "collapsed by the help pane's height";
    EXPECT_EQ(view_->text(CQm550cfgDlg::help), "&Help");
    w.window_message(winhost::WM_COMMAND, CQm550cfgDlg::help, 0);
    EXPECT_EQ(shell_.relayouts.back(), 0);
    EXPECT_EQ(view_->text(CQm550cfgDlg::help), "Hide &Help");
}

TEST_F(MainWindowTest, ButtonSetsShowWhatEachPageNeeds)
{
    CQm550cfgDlg& w = open();
    // Which buttons each set shows; Cancel is shown with Apply and Connect with Scan, and Close is
    // in every set.
    struct Case {
        int set;
        bool apply, scan, wizard;
    } cases[] = {{kSettingsButtons, true, false, true}, {kNetworksButtons, false, true, true},
                 {kCloseOnly, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        w.show_button_set(c.set);
        EXPECT_EQ(view_->is_visible(CQm550cfgDlg::apply), c.apply);
        EXPECT_EQ(view_->is_visible(CQm550cfgDlg::cancel), c.apply);
        EXPECT_EQ(view_->is_visible(CQm550cfgDlg::scan), c.scan);
        EXPECT_EQ(view_->is_visible(CQm550cfgDlg::connect), c.scan);
        EXPECT_EQ(view_->is_visible(CQm550cfgDlg::wizard), c.wizard);
        EXPECT_TRUE(view_->is_visible(CQm550cfgDlg::close));
    }
}

TEST_F(MainWindowTest, ExitStopsTheMonitorAndEndsTheLoop)
{
    CQm550cfgDlg& w = open();
    w.tick();
    ASSERT_TRUE(w.monitor().running());
    // Exit from the tray menu stops the monitor and asks the shell to quit once.
    w.window_message(winhost::WM_COMMAND, CQm550cfgDlg::tray_exit, 0);
    EXPECT_FALSE(w.monitor().running());
    EXPECT_EQ(shell_.quits, 1);
}

// A desktop without a tray: a hidden start shows the window, since nothing else could reach it,
// and Close asks whether to exit: No keeps the window open, Yes exits.
TEST_F(MainWindowTest, WithoutATrayTheWindowStaysReachableAndCloseAsksToExit)
{
    shell_.tray = false;
    app_.hidden_start = true;
    CQm550cfgDlg& w = open();
    EXPECT_TRUE(shell_.shown) << "started hidden with no tray to reach it";
    int asked = 0, answer = winhost::IDNO;
    // A sink answers the message box in place of a user and counts the questions; the previous
    // sink is put back at the end.
    const auto previous = winhost::set_message_box_sink([&](const winhost::MessageBoxRequest&) {
        ++asked;
        return answer;
    });
    w.window_message(winhost::WM_COMMAND, CQm550cfgDlg::close, 0);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(shell_.shown) << "No keeps the window";
    EXPECT_EQ(shell_.quits, 0);
    answer = winhost::IDYES;
    w.window_message(winhost::WM_COMMAND, CQm550cfgDlg::close, 0);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(shell_.quits, 1);
    winhost::set_message_box_sink(previous);
}

}  // namespace
