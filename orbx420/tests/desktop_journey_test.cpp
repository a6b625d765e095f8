// A person's journeys through the built programs on a desktop with a tray: the programs start as
// the desktop starts them and are driven from outside, by clicks where their controls are on the
// screen, by typing and by keys. On a failure the screen and the programs' debugger output are
// kept in the build folder.
#include "linkguide/pages.h"
#include "orbx420/about_page.h"
#include "orbx420/conn_monitor.h"
#include "orbx420/main_window.h"
#include "orbx420/my_sheet.h"
#include "orbx420/networks_page.h"
#include "orbx420/settings_page.h"
#include "orbx420/statistics_page.h"
#include "testing/desktop.h"
#include "testing/fast_scenario.h"
#include "testing/paths.h"
#include "testing/processes.h"
#include "testing/run_program.h"
#include "testing/skip.h"
#include "testing/temp_host_root.h"
#include "testing/wait.h"
#include "ui/render.h"

#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orbx_testing::Desktop;
using orbx_testing::XWindow;
using orbx_testing::built;
using orbx_testing::run_program;

constexpr const char* kWizardName = "^VENTORA Wireless Adapter$";
constexpr const char* kUtilityName = "^VENTORA ORBX420 CLEAR BEACON - Wireless Assistant$";

std::string read_text(const fs::path& file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The screen's pixels in `r`.
QImage grab(const ui::Rect& r)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x, r.y, r.width, r.height).toImage();
}

// The share of the image's pixels that pass `test`.
template <class Test>
double share_of(const QImage& image, Test test)
{
    if (image.isNull() || image.width() * image.height() == 0)
        return 0;
    long hits = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            hits += test(image.pixelColor(x, y)) ? 1 : 0;
    return double(hits) / (image.width() * image.height());
}

class DesktopJourney : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/trayer", "/usr/bin/xdotool"})
            if (::access(tool, X_OK) != 0)
                ORBX_SKIP_WITHOUT_TOOL(std::string(tool) + " is not installed");
        ::setenv("ORBX_DEBUG_OUTPUT", debug_file().c_str(), 1);
        // Set up as the package's setup does, without a desktop: the journey starts the programs.
        ASSERT_EQ(run_program(built("orbx-host"), {"init"}, {.unset = {"DISPLAY", "WAYLAND_DISPLAY"}}).code, 0);
        ASSERT_TRUE(orbx_testing::load_fast_builtin_scenario(host_.base()));
        desktop_ = std::make_unique<Desktop>(!std::string_view(test_name()).starts_with("NoTray"));
        ASSERT_TRUE(desktop_->ok()) << "Xvfb with trayer did not come up";
        shots_ = fs::path(orbx_testing::build_dir()) / "journeys" / test_name();
        fs::remove_all(shots_);
        fs::create_directories(shots_);
    }

    void TearDown() override
    {
        if (HasFailure()) {
            desktop_->screenshot(shots_ / "failure.png");
            ADD_FAILURE() << "screen: " << (shots_ / "failure.png").string() << "\ndebugger output:\n"
                          << read_text(debug_file()) << "\nthe utility's output:\n"
                          << read_text(host_.base() / "utility.out");
        }
        for (const char* program : {"LinkGuide", "orbx420"})
            orbx_testing::signal_programs(host_.root(), program, SIGTERM);
        if (utility_ > 0)
            ::waitpid(utility_, nullptr, 0);
        desktop_.reset();
        run_program(built("orbx-host"), {"stop"});
    }

    // The built-in networks with `ssid` the strongest, so that it heads the lists whatever the
    // time; with short timings, unless the first-run benchmark asks for the shipped ones (those
    // a person waits for) with ORBX_JOURNEY_SHIPPED_TIMING.
    bool load_scenario_led_by(const std::string& ssid)
    {
        std::string text = std::getenv("ORBX_JOURNEY_SHIPPED_TIMING")
                               ? read_text(orbx_testing::source_path("data/default-scenario.json"))
                               : orbx_testing::fast_builtin_scenario();
        const std::size_t entry = text.find("\"ssid\": \"" + ssid + "\"");
        if (entry == std::string::npos)
            return false;
        // Its signal: a number, or a course over time with its period.
        static const std::regex rssi(R"("rssi": (-?\d+|\[\[[^\n]*?\]\], "rssi_period": \d+))");
        std::smatch m;
        const std::string rest = text.substr(entry);
        if (!std::regex_search(rest, m, rssi))
            return false;
        text.replace(entry + std::size_t(m.position(0)), std::size_t(m.length(0)), R"("rssi": -40)");
        const fs::path file = host_.base() / "journey-scenario.json";
        std::ofstream(file) << text;
        return run_program(built("orbx-host"), {"scenario", "load", file.string()}).code == 0;
    }

    fs::path debug_file() const { return host_.base() / "debug.txt"; }
    static const char* test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    // The screen at a key moment, numbered in the journey's order.
    void shot(const std::string& name)
    {
        desktop_->screenshot(shots_ / (std::to_string(++shots_taken_) + "-" + name + ".png"));
    }

    // Starts the utility as the desktop's autostart entry does.
    void start_utility(const std::vector<std::string>& args)
    {
        std::vector<std::string> words{built("orbx420")};
        words.insert(words.end(), args.begin(), args.end());
        utility_ = Desktop::start(words, host_.base() / "utility.out");
        ASSERT_GT(utility_, 0);
    }

    // The next page of the wizard: a new window of the page's size.
    // Pages wait on the utility, which answers the wizard's messages between its own Applies.
    XWindow next_page(int resource, std::chrono::milliseconds timeout = 45s)
    {
        const ui::DialogLayout& layout = linkguide::layout_of(resource);
        const auto [width, height] = Desktop::size_of(layout, {7, 14});
        const std::optional<XWindow> w = Desktop::new_window(kWizardName, width, height, seen_, timeout, 20ms);
        if (!w) {
            ADD_FAILURE() << "the wizard did not show dialog " << resource;
            return {};
        }
        seen_.insert(w->id);
        // A page finishes opening after its window maps (its pauses, the buttons it hides); a
        // person reads it before clicking.
        std::this_thread::sleep_for(1500ms);
        return *w;
    }

    // The wizard from its network list on: the person picks OfficeWPA2 (the strongest, the first
    // row), reads its notice, types the passphrase, names the profile and finishes; the link is
    // up with an address within 30 s.
    void wizard_joins_the_office(std::chrono::milliseconds list_timeout)
    {
        using linkguide::CNetworkListPage;
        const auto asked = std::chrono::steady_clock::now();
        const XWindow list = next_page(CNetworkListPage::resource, list_timeout);
        ASSERT_NE(list.id, 0u);
        // The list has rows once something is drawn below its header.
        const auto [lx, ly] = Desktop::centre_of(list, linkguide::layout_of(CNetworkListPage::resource),
                                                 CNetworkListPage::list);
        const ui::Rect rows{lx - 100, ly - 10, 140, 40};
        // Rows, and no message box over them saying that none came.
        EXPECT_TRUE(orbx_testing::eventually([&] {
            return ui::has_content(grab(rows)) && Desktop::windows(kWizardName).size() == 1;
        }, 45s, 50ms)) << "the network list stayed empty";
        // Less the page's own pause after it maps, which next_page() waited.
        record_since("to_filled_list_ms", asked, 1500ms);
        shot("networks");
        // OfficeWPA2 is the first row: the list's top, below the header.
        const ui::Rect place = linkguide::layout_of(CNetworkListPage::resource).find(CNetworkListPage::list)->place;
        const ui::Rect px = ui::to_pixels(place, {7, 14});
        Desktop::click_at(list.x + px.x + 40, list.y + px.y + 27);
        click(list, CNetworkListPage::resource, 1014);  // Next

        const XWindow notice = next_page(136);
        ASSERT_NE(notice.id, 0u) << "OfficeWPA2's notice did not come";
        shot("notice");
        click(notice, 136, 1076);  // OK

        const XWindow passphrase = next_page(linkguide::CWpaPassphrasePage::resource);
        ASSERT_NE(passphrase.id, 0u) << "the notice did not close";
        click(passphrase, linkguide::CWpaPassphrasePage::resource, linkguide::CWpaPassphrasePage::masked);
        Desktop::type("clear beacon office");
        shot("passphrase");
        click(passphrase, linkguide::CWpaPassphrasePage::resource, 1079);  // Next

        const XWindow save = next_page(linkguide::CSaveProfilePage::resource);
        ASSERT_NE(save.id, 0u);
        click(save, linkguide::CSaveProfilePage::resource, linkguide::CSaveProfilePage::name);
        Desktop::key("ctrl+a");
        Desktop::type("Office");
        click(save, linkguide::CSaveProfilePage::resource, 1138);  // Next

        const XWindow review = next_page(linkguide::CReviewPage::resource);
        ASSERT_NE(review.id, 0u);
        shot("review");
        click(review, linkguide::CReviewPage::resource, 1159);  // Finish
        const auto finished = std::chrono::steady_clock::now();

        expect_link("OfficeWPA2", "172.16.5.");
        record_since("finish_to_connected_ms", finished);
    }

    // The link to `ssid` comes up with an address in its subnet within 30 s, as orbxctl sees it
    // through the utility.
    void expect_link(const std::string& ssid, const std::string& subnet)
    {
        std::string status;
        EXPECT_TRUE(orbx_testing::eventually([&] {
            status = utility_status();
            return status.find(ssid) != std::string::npos && status.find(subnet) != std::string::npos;
        }, 30s, 250ms)) << status;
        shot("connected");
    }

    // A duration for the first-run benchmark, which reads the test's record; never checked here.
    void record_since(const char* name, std::chrono::steady_clock::time_point start,
                      std::chrono::milliseconds not_counted = 0ms)
    {
        const auto elapsed = std::chrono::steady_clock::now() - start - not_counted;
        RecordProperty(name, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    }

    void click(const XWindow& w, int resource, ui::ControlId id)
    {
        Desktop::click(w, linkguide::layout_of(resource), id);
    }

    // A machine whose first run is over and whose person chose the suite's utility for good.
    void first_run_done()
    {
        for (const auto& [name, data] : {std::pair{"SetupStatus", "255"}, std::pair{"FirstTime", "2"},
                                         std::pair{"DisplaySelectUtility", "0"}})
            ASSERT_EQ(run_program(built("orbx-host"), {"reg", "add", "HKLM\\SOFTWARE\\ORBX420", "/v", name,
                                                       "/d", data, "/f"}).code, 0);
    }

    static std::optional<XWindow> tray_icon(std::chrono::milliseconds timeout = 15s)
    {
        std::optional<XWindow> icon;
        orbx_testing::eventually([&] {
            const std::vector<XWindow> icons = Desktop::tray_icons("orbx420");
            if (!icons.empty())
                icon = icons.front();
            return icon.has_value();
        }, timeout, 100ms);
        return icon;
    }

    static bool utility_window_shown(bool shown, std::chrono::milliseconds timeout = 15s)
    {
        return orbx_testing::eventually([&] { return Desktop::windows(kUtilityName).empty() != shown; },
                                        timeout, 100ms);
    }

    static void click_icon(const XWindow& icon, int button)
    {
        Desktop::xdotool({"mousemove", "--sync", std::to_string(icon.x + icon.width / 2),
                          std::to_string(icon.y + icon.height / 2)});
        Desktop::xdotool({"click", std::to_string(button)});
    }

    // A machine whose person has used the utility before: its first run is over, and the
    // Windows wireless service runs without managing the adapter, as the first run leaves it.
    void daily_use_machine()
    {
        first_run_done();
        const std::string interfaces = "HKLM\\SOFTWARE\\Microsoft\\WZCSVC\\Parameters\\Interfaces";
        ASSERT_EQ(run_program(built("orbx-host"), {"services", "stop", "WZCSVC"}).code, 0);
        std::istringstream keys(run_program(built("orbx-host"), {"reg", "query", interfaces, "/s"}).out);
        for (std::string line; std::getline(keys, line);)
            if (line.find("\\Interfaces\\{") != std::string::npos) {
                ASSERT_EQ(run_program(built("orbx-host"), {"reg", "add", line, "/v", "ControlFlags", "/t",
                                                           "REG_DWORD", "/d", "0", "/f"}).code, 0);
            }
        ASSERT_EQ(run_program(built("orbx-host"), {"services", "start", "WZCSVC"}).code, 0);
    }

    // The utility started at login, its window opened from the tray icon, as a person does.
    XWindow open_from_tray()
    {
        start_utility({"-H"});
        const std::optional<XWindow> icon = tray_icon();
        if (!icon) {
            ADD_FAILURE() << "no tray icon";
            return {};
        }
        click_icon(*icon, 1);
        std::optional<XWindow> main;
        if (!orbx_testing::eventually([&] { return (main = main_window()).has_value(); }, 45s, 100ms))
            ADD_FAILURE() << "a click on the tray icon did not show the window";
        return main.value_or(XWindow{});
    }

    // The notice that the link reaches the Internet comes when the utility joins a network;
    // the person reads it and clicks OK.
    static void dismiss_connection_notice(const XWindow& main)
    {
        std::optional<XWindow> notice;
        ASSERT_TRUE(orbx_testing::eventually([&] {
            return (notice = utility_window_like(orbx420::conn_status_layout(), main)).has_value();
        }, 30s, 100ms)) << "no notice of the Internet connection";
        Desktop::click(*notice, orbx420::conn_status_layout(), ui::IDOK);
        EXPECT_TRUE(orbx_testing::eventually([&] {
            const std::vector<XWindow> shown = Desktop::search({"--onlyvisible", "--class", "^orbx420$"});
            return std::none_of(shown.begin(), shown.end(), [&](const XWindow& w) { return w.id == notice->id; });
        }, 10s, 100ms)) << "the notice stayed";
    }

    // A window of the utility, other than its main window, of the proportions of `layout` (a
    // box with a font of its own has a size that the main window's base units do not give).
    static std::optional<XWindow> utility_window_like(const ui::DialogLayout& layout, const XWindow& main)
    {
        for (const XWindow& w : Desktop::search({"--onlyvisible", "--class", "^orbx420$"}))
            if (w.id != main.id && w.height > 24 &&
                std::abs(w.width * layout.height - w.height * layout.width) * 20 < w.height * layout.width)
                return w;
        return std::nullopt;
    }

    // The main window: the largest window of the utility's name.
    static std::optional<XWindow> main_window()
    {
        const std::vector<XWindow> shown = Desktop::windows(kUtilityName);
        if (shown.empty())
            return std::nullopt;
        return *std::max_element(shown.begin(), shown.end(), [](const XWindow& a, const XWindow& b) {
            return a.width * a.height < b.width * b.height;
        });
    }

    // The main window's base units: its width gives them across; down, its height without the
    // help pane when the pane is collapsed.
    ui::BaseUnits main_base(const XWindow& main) const
    {
        const ui::DialogLayout& layout = orbx420::main_window_layout();
        const ui::ControlLayout* help = orbx420::about_page_layout().find(orbx420::about_ids::help_group);
        const int height = layout.height - (help_shown_ ? 0 : help->place.height);
        return {static_cast<int>(std::lround(main.width * 4.0 / layout.width)),
                static_cast<int>(std::lround(main.height * 8.0 / height))};
    }

    // A control of the main window: those under the sheet keep their distance to the window's
    // bottom, which moves with the help pane.
    std::pair<int, int> main_control(const XWindow& main, ui::ControlId id) const
    {
        const ui::DialogLayout& layout = orbx420::main_window_layout();
        const ui::Rect frame = layout.find(orbx420::CQm550cfgDlg::sheet_frame)->place;
        const ui::Rect place = layout.find(id)->place;
        const ui::BaseUnits base = main_base(main);
        const ui::Rect r = ui::to_pixels(place, base);
        const int whole_height = ui::to_pixels({0, 0, layout.width, layout.height}, base).height;
        const int top = place.y >= frame.y + frame.height ? main.y + main.height - (whole_height - r.y) : main.y + r.y;
        return {main.x + r.x + r.width / 2, top + r.height / 2};
    }

    // A control of a page of the sheet: pages sit in the sheet's frame under its row of tabs.
    std::pair<int, int> page_control(const XWindow& main, const ui::DialogLayout& page, ui::ControlId id) const
    {
        const ui::Rect r = page_rect(main, page, id);
        return {r.x + r.width / 2, r.y + r.height / 2};
    }

    ui::Rect page_rect(const XWindow& main, const ui::DialogLayout& page, ui::ControlId id) const
    {
        const ui::BaseUnits base = main_base(main);
        const ui::Rect frame =
            ui::to_pixels(orbx420::main_window_layout().find(orbx420::CQm550cfgDlg::sheet_frame)->place, base);
        const ui::Rect r = ui::to_pixels(page.find(id)->place, base);
        return {main.x + frame.x + kPageInFrame.first + r.x, main.y + frame.y + kPageInFrame.second + r.y,
                r.width, r.height};
    }

    // Tabs are 150 pixels wide, in the sheet's order.
    void click_tab(const XWindow& main, int index) const
    {
        const ui::Rect frame = ui::to_pixels(
            orbx420::main_window_layout().find(orbx420::CQm550cfgDlg::sheet_frame)->place, main_base(main));
        Desktop::click_at(main.x + frame.x + 150 * index + 75, main.y + frame.y + 12);
    }

    std::string utility_status()
    {
        return run_program(built("orbxctl"), {"status"}, {.timeout = 20s}).out;
    }

    // Where a page's origin sits in the sheet's frame: inside its border, under the tabs.
    static constexpr std::pair<int, int> kPageInFrame{3, 25};

    orbx_testing::TempHostRoot host_{"journey"};
    std::unique_ptr<Desktop> desktop_;
    fs::path shots_;
    pid_t utility_ = -1;
    std::set<unsigned long> seen_;
    bool help_shown_ = false;
    int shots_taken_ = 0;
};

// First run: the utility, started as at login, brings up the wizard; the person keeps its
// defaults, picks the office network, types its passphrase, names the profile and finishes.
TEST_F(DesktopJourney, FirstRunEndsConnected)
{
    ASSERT_TRUE(load_scenario_led_by("OfficeWPA2"));
    const auto started = std::chrono::steady_clock::now();
    start_utility({"-H"});
    const XWindow country = next_page(144);
    ASSERT_NE(country.id, 0u);
    record_since("exec_to_wizard_ms", started, 1500ms);
    shot("country");
    click(country, 144, 1178);  // Agree, with the country shown

    const XWindow choice = next_page(129);
    ASSERT_NE(choice.id, 0u);
    click(choice, 129, 1001);  // Next, with the suite's utility chosen

    const XWindow help = next_page(130);
    ASSERT_NE(help.id, 0u);
    click(help, 130, 1010);  // Next, with "Yes" to help

    // The list comes after the utility's first Link Any and its answer to the survey request.
    wizard_joins_the_office(90s);
    if (HasFatalFailure())
        return;
    // The utility took the adapter over from the Windows wireless service.
    const std::string services = run_program(built("orbx-host"), {"status"}).out;
    EXPECT_EQ(services.find("  manages "), std::string::npos) << services;
}

// Daily use around the tray: the icon opens the window; unplugging the adapter hides the window
// and takes the icon away, plugging it in again shows the window; Exit in the tray menu ends the
// utility, and the adapter is then reached directly.
TEST_F(DesktopJourney, TrayWindowUnplugPlugAndExit)
{
    first_run_done();
    start_utility({"-H"});
    std::optional<XWindow> icon = tray_icon();
    ASSERT_TRUE(icon) << "no tray icon";
    EXPECT_TRUE(Desktop::windows(kUtilityName).empty()) << "started hidden, the window shows";
    click_icon(*icon, 1);
    // The utility's first Apply holds its window thread (the wait box shows), and then the click
    // is answered.
    ASSERT_TRUE(utility_window_shown(true, 45s)) << "a click on the tray icon did not show the window";
    shot("window");

    ASSERT_EQ(run_program(built("orbx-host"), {"unplug"}).code, 0);
    EXPECT_TRUE(utility_window_shown(false)) << "the window stayed after the unplug";
    EXPECT_TRUE(orbx_testing::eventually([] { return Desktop::tray_icons("orbx420").empty(); }, 15s, 100ms))
        << "the tray icon stayed after the unplug";
    shot("unplugged");
    ASSERT_EQ(run_program(built("orbx-host"), {"plug"}).code, 0);
    EXPECT_TRUE(utility_window_shown(true, 30s)) << "the window did not come back with the adapter";
    icon = tray_icon();
    ASSERT_TRUE(icon) << "the tray icon did not come back";
    shot("plugged");

    // A small low window of the utility: its wait box, or its tray menu.
    const auto small_windows = [] {
        std::vector<XWindow> found;
        for (const XWindow& w : Desktop::search({"--onlyvisible", "--class", "^orbx420$"}))
            if (w.width > 60 && w.height < 120)
                found.push_back(w);
        return found;
    };
    EXPECT_TRUE(orbx_testing::eventually([&] { return small_windows().empty(); }, 45s, 100ms))
        << "the wait box of the Apply after the plug stayed";
    click_icon(*icon, 3);
    std::vector<XWindow> menu;
    ASSERT_TRUE(orbx_testing::eventually([&] { return !(menu = small_windows()).empty(); }, 10s, 100ms))
        << "the tray menu did not open";
    shot("menu");
    Desktop::click_at(menu.front().x + 40, menu.front().y + menu.front().height - 11);  // Exit, the last item
    int status = 0;
    EXPECT_TRUE(orbx_testing::eventually([&] { return ::waitpid(utility_, &status, WNOHANG) == utility_; }, 15s, 100ms))
        << "Exit did not end the utility";
    utility_ = -1;
    const auto direct = run_program(built("orbxctl"), {"status"}, {.timeout = 20s});
    EXPECT_EQ(direct.code, 0) << direct.err;
}

// A desktop without a tray: the utility started hidden opens its window, since nothing else
// could reach it, and Close asks whether to exit instead of hiding it; Yes ends it.
TEST_F(DesktopJourney, NoTrayOpensTheWindowAndCloseOffersToExit)
{
    first_run_done();
    start_utility({"-H"});
    std::vector<XWindow> window;
    ASSERT_TRUE(orbx_testing::eventually([&] { return !(window = Desktop::windows(kUtilityName)).empty(); }, 45s, 100ms))
        << "the window stayed hidden with no tray to reach it";
    shot("window");
    // The pointer gives the keyboard to the window under it (no window manager).
    const XWindow main = *std::max_element(window.begin(), window.end(), [](const XWindow& a, const XWindow& b) {
        return a.width * a.height < b.width * b.height;
    });
    const std::set<unsigned long> before = Desktop::ids(kUtilityName);
    Desktop::xdotool({"mousemove", "--sync", std::to_string(main.x + main.width / 2), std::to_string(main.y + 20)});
    Desktop::key("alt+c");
    std::optional<XWindow> question;
    ASSERT_TRUE(orbx_testing::eventually([&] {
        for (const XWindow& w : Desktop::windows(kUtilityName))
            if (!before.count(w.id) && w.width < main.width && w.height < main.height)
                question = w;
        return question.has_value();
    }, 15s, 100ms)) << "Close did not ask";
    shot("question");
    // Yes: the left of the two buttons at the box's bottom right.
    Desktop::click_at(question->x + question->width - 137, question->y + question->height - 17);
    int status = 0;
    EXPECT_TRUE(orbx_testing::eventually([&] { return ::waitpid(utility_, &status, WNOHANG) == utility_; }, 15s, 100ms))
        << "answering Yes did not end the utility";
    utility_ = -1;
}

// Daily use: from the tray to the Networks tab; a scan lists the workshop's network, Connect
// fills the Settings page, the person types the passphrase (with the characters that once
// became cursor keys) and applies. The wait box shows, painted and centred, and the link comes up.
TEST_F(DesktopJourney, DailyUseConnectsFromTheNetworksTab)
{
    using orbx420::CQm550cfgDlg;
    using orbx420::CWLanAvailableNetworkPage;
    ASSERT_TRUE(load_scenario_led_by("Workshop"));
    daily_use_machine();
    const XWindow main = open_from_tray();
    ASSERT_NE(main.id, 0u);
    // At start the utility joins the open network that its default profile allows.
    dismiss_connection_notice(main);
    click_tab(main, 1);
    // Activating the page starts a scan; the rows come when it ends. Workshop, the strongest,
    // is the first.
    const ui::Rect list = page_rect(main, orbx420::networks_page_layout(), CWLanAvailableNetworkPage::kList);
    const ui::Rect first_row{list.x + 24, list.y + 20, 120, 14};
    EXPECT_TRUE(orbx_testing::eventually([&] { return ui::has_content(grab(first_row)); }, 30s, 200ms))
        << "the scan listed no network";
    shot("networks");
    Desktop::click_at(first_row.x + 30, first_row.y + first_row.height / 2);
    const auto [connect_x, connect_y] = main_control(main, CQm550cfgDlg::connect);
    Desktop::click_at(connect_x, connect_y);

    const auto [key_x, key_y] =
        page_control(main, orbx420::setting_page_layout(), orbx420::settings_ids::wpa_passphrase);
    Desktop::click_at(key_x, key_y);
    Desktop::type("#$%&'( workshop");
    shot("settings");
    const auto [apply_x, apply_y] = main_control(main, CQm550cfgDlg::apply);
    Desktop::click_at(apply_x, apply_y);

    std::optional<XWindow> box;
    ASSERT_TRUE(orbx_testing::eventually([&] {
        return (box = utility_window_like(orbx420::CModeless().layout(), main)).has_value();
    }, 5s, 20ms)) << "Apply showed no wait box";
    // Painted: its dark picture covers it, where the light window behind would show through.
    double dark = 0;
    EXPECT_TRUE(orbx_testing::eventually([&] {
        dark = share_of(grab({box->x, box->y, box->width, box->height}),
                        [](const QColor& c) { return qGray(c.rgb()) < 90; });
        return dark > 0.6;
    }, 1500ms, 50ms)) << "the wait box is not painted: " << dark << " of it is dark";
    shot("wait-box");
    EXPECT_LE(std::abs((box->x + box->width / 2) - (main.x + main.width / 2)), 2) << "not centred across";
    EXPECT_LE(std::abs((box->y + box->height / 2) - (main.y + main.height / 2)), 2) << "not centred down";

    expect_link("Workshop", "192.168.90.");
}

// Help: the pane opens under the page with the help file as it is formatted, its heading in
// the heading's colour and weight, not as plain text.
TEST_F(DesktopJourney, HelpShowsTheHelpFileFormatted)
{
    daily_use_machine();
    XWindow main = open_from_tray();
    ASSERT_NE(main.id, 0u);
    dismiss_connection_notice(main);
    const int collapsed = main.height;
    const auto [help_x, help_y] = main_control(main, orbx420::CQm550cfgDlg::help);
    Desktop::click_at(help_x, help_y);
    ASSERT_TRUE(orbx_testing::eventually([&] {
        const std::optional<XWindow> now = main_window();
        if (now && now->height > collapsed)
            main = *now;
        return main.height > collapsed;
    }, 10s, 100ms)) << "Help did not open the pane";
    help_shown_ = true;
    std::this_thread::sleep_for(500ms);
    shot("help");
    const ui::Rect pane = page_rect(main, orbx420::setting_page_layout(), orbx420::settings_ids::help_text);
    const ui::Rect heading{pane.x + 2, pane.y + 2, pane.width / 3, 16};
    const double coloured = share_of(grab(heading), [](const QColor& c) {
        return c.blue() - c.red() > 50 && c.blue() - c.green() > 20;
    });
    EXPECT_GT(coloured, 0.02) << "the heading is not in its colour: the help shows as plain text";
    EXPECT_TRUE(ui::has_content(grab({pane.x + 2, pane.y + 20, pane.width - 24, 40}))) << "no help text";
}

// Statistics: with a link up, the page's graph moves as the counts of the traffic come in.
TEST_F(DesktopJourney, StatisticsGraphMovesWithTheTraffic)
{
    daily_use_machine();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"profile", "add", "Office", "--ssid", "OfficeWPA2", "--wpa2-psk", "clear beacon office"},
          std::vector<std::string>{"profile", "apply", "Office", "--wait", "20"}}) {
        const auto done = run_program(built("orbxctl"), args, {.timeout = 30s});
        ASSERT_EQ(done.code, 0) << done.err;
    }
    const XWindow main = open_from_tray();
    ASSERT_NE(main.id, 0u);
    EXPECT_TRUE(orbx_testing::eventually([&] { return utility_status().find("OfficeWPA2") != std::string::npos; },
                                         30s, 250ms));
    dismiss_connection_notice(main);
    click_tab(main, 2);
    const ui::Rect graph =
        page_rect(main, orbx420::statistics_page_layout(), orbx420::CStaticsPage::kGraph);
    std::this_thread::sleep_for(1500ms);
    const QImage before = grab(graph);
    shot("statistics");
    EXPECT_TRUE(orbx_testing::eventually([&] { return grab(graph) != before; }, 10s, 250ms))
        << "the graph stood still";
    shot("statistics-later");
}

// Find a Network in the main window runs the wizard at any time, straight to its network list,
// with the first run's end: the chosen network joined and its profile kept.
TEST_F(DesktopJourney, FindANetworkRunsTheWizardToTheSameEnd)
{
    ASSERT_TRUE(load_scenario_led_by("OfficeWPA2"));
    daily_use_machine();
    const XWindow main = open_from_tray();
    ASSERT_NE(main.id, 0u);
    dismiss_connection_notice(main);
    const auto [x, y] = main_control(main, orbx420::CQm550cfgDlg::wizard);
    Desktop::click_at(x, y);
    wizard_joins_the_office(45s);
    if (HasFatalFailure())
        return;
    const auto profiles = run_program(built("orbxctl"), {"profile", "list"});
    EXPECT_NE(profiles.out.find("Office"), std::string::npos) << profiles.out;
}

}  // namespace
