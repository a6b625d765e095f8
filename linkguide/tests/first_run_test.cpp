// A user's first run on a fresh machine with the built-in scenario: the wizard (this process, its
// pages in memory, played by the user's clicks) and the real utility, which the wizard starts
// with " \Z", talk through real window messages and the survey block. The run ends connected.
#include "linkguide/app.h"
#include "linkguide/pages.h"
#include "linkguide/wizard_store.h"
#include "orbx420/product_values.h"
#include "orbx420/wizard_link.h"
#include "testing/paths.h"
#include "testing/processes.h"
#include "testing/run_program.h"
#include "testing/temp_host_root.h"
#include "testing/wait.h"
#include "ui/memory_view.h"
#include "windows_links.h"
#include "winhost/window.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include <thread>

namespace {

using namespace linkguide;
using orbx_testing::run_program;

void pump()
{
    winhost::MSG msg;
    while (winhost::PeekMessage(&msg, nullptr, 0, 0, winhost::PM_REMOVE))
        winhost::DispatchMessage(&msg);
}

// The wizard's pauses, with its window messages pumped meanwhile.
struct PumpingSleeper : orbx420::Sleeper {
    void sleep(std::chrono::milliseconds duration) override
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        do {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < end);
    }
};

class FirstRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("ORBX_DEBUG_OUTPUT", (host_.base() / "debug.txt").c_str(), 1);
        ASSERT_EQ(run_program(orbx_testing::built("orbx-host"), {"init"}).code, 0);
        ASSERT_EQ(run_program(orbx_testing::built("orbx-host"), {"start"}).code, 0);  // the machine is up
        ASSERT_EQ(run_program(orbx_testing::built("orbx-host"), {"reg", "add", "HKLM\\SOFTWARE\\ORBX420", "/v", "FirstTime",
                                                  "/d", "1", "/f"})
                      .code,
                  0);
    }
    void TearDown() override
    {
        // The utility the wizard started, and a wizard it started.
        orbx_testing::signal_programs(host_.root(), "orbx420", SIGTERM);
        orbx_testing::signal_programs(host_.root(), "linkguide", SIGKILL);
        run_program(orbx_testing::built("orbx-host"), {"stop"});
        ::unsetenv("ORBX_DEBUG_OUTPUT");
    }

    // What the utility told the debugger, without the chipset library's lines.
    std::string utility_trace() const
    {
        std::ifstream in(host_.base() / "debug.txt");
        std::string text, line;
        while (std::getline(in, line))
            if (!line.starts_with("0x"))
                text += line + "\n";
        return text;
    }

    orbx_testing::TempHostRoot host_{"linkguide-first-run"};
};

TEST_F(FirstRunTest, TheWizardLeadsToAConnectedUtilityWithTheNamedProfile)
{
    const orbx420::Language language{std::filesystem::path(orbx_testing::data_dir()) / "English.lng"};
    WizardState state;
    read_titles(state, language);
    PumpingSleeper sleeper;
    WinhostUtility utility(state, std::filesystem::path(orbx_testing::built("orbx420")).parent_path());
    HostMachine machine;
    MappedSurvey survey;
    MessageWindow survey_window;
    ui::MemoryDialogHost dialogs;
    WizardContext ctx{state, language, sleeper, utility, machine, survey, survey_window, dialogs};
    WizardStore store;

    std::vector<int> pages;
    std::vector<std::string> networks;
    dialogs.responder = [&](ui::Dialog& dialog, ui::MemoryView& v) {
        const int page = dialog.layout().resource;
        pages.push_back(page);
        switch (page) {
        case CCountryPage::resource:
            v.user_selects(1183, 0);  // Asia: in Europe the utility never asks the Internet
            v.user_clicks(1178);  // Agree
            break;
        case CSelectUtilityPage::resource:
            v.user_clicks(1003);  // the suite's utility
            v.user_clicks(1001);
            break;
        case CHelpPage::resource:
            v.user_clicks(1007);  // yes, help me connect
            v.user_clicks(1010);
            break;
        case CNetworkListPage::resource: {
            orbx_testing::eventually([&] {
                pump();
                return !v.items(CNetworkListPage::list).empty();
            }, std::chrono::seconds(60));  // after the utility's first Link Any, which holds its window
            networks = v.items(CNetworkListPage::list);
            // A row is the name and the signal: " OfficeWPA2\t 82".
            const auto row = std::find_if(networks.begin(), networks.end(), [](const std::string& r) {
                return r.starts_with(" OfficeWPA2\t");
            });
            ASSERT_NE(row, networks.end()) << ::testing::PrintToString(networks);
            const int office = int(row - networks.begin());
            v.user_selects(CNetworkListPage::list, office);
            v.user_clicks(1014);
            break;
        }
        case 136: v.user_clicks(1076); break;  // WPA2-PSK detected: go on
        case CWpaPassphrasePage::resource:
            v.user_types(CWpaPassphrasePage::masked, "clear beacon office");
            v.user_clicks(1079);
            break;
        case CSaveProfilePage::resource:
            v.user_types(CSaveProfilePage::name, "Office");
            v.user_clicks(1138);
            break;
        case CReviewPage::resource: v.user_clicks(1159); break;
        default: break;
        }
    };
    // The wizard's own window, as LinkGuide keeps it: the utility takes the wizard's messages from
    // the process that shows it.
    const winhost::HWND presence = winhost::CreateTopLevelWindow(
        state.captions[0].c_str(),
        [&survey_window](winhost::HWND, winhost::UINT message, winhost::WPARAM wparam, winhost::LPARAM) {
            if (message == orbx420::wizard_message::survey_ready)
                survey_window.deliver(static_cast<std::intptr_t>(wparam));
            return winhost::LRESULT(0);
        });
    ASSERT_NE(presence, nullptr);
    CLinkGuideApp wizard(ctx, store);
    wizard.start();
    EXPECT_EQ(wizard.run(), RunEnd::normal) << ::testing::PrintToString(pages);

    // The utility applies the profile on its next tick and connects; orbxctl asks it.
    std::string status;
    EXPECT_TRUE(orbx_testing::eventually([&] {
        status = run_program(orbx_testing::built("orbxctl"), {"status"}).out;
        return status.find("OfficeWPA2") != std::string::npos && status.find("172.16.5.") != std::string::npos;
    }, std::chrono::seconds(40), std::chrono::milliseconds(200)))
        << status << utility_trace();
    const auto profiles = run_program(orbx_testing::built("orbxctl"), {"profile", "list"});
    EXPECT_NE(profiles.out.find("Office"), std::string::npos) << profiles.out;
    winhost::DestroyWindow(presence);
}

// The wizard the utility starts on a first run is killed on its first page: the utility goes on
// and lends the adapter, and its next start brings the wizard back.
TEST_F(FirstRunTest, AKilledWizardLeavesTheUtilityWorkingAndComesBackWithItsNextStart)
{
    const std::string wizard_caption = "VENTORA Wireless Adapter";
    auto wizard_shown = [&] { return winhost::FindWindow(nullptr, wizard_caption.c_str()) != nullptr; };
    auto start_utility = [&] {
        ASSERT_EQ(run_program("/bin/sh", {"-c", "\"$0\" -H >/dev/null 2>&1 &", orbx_testing::built("orbx420")}).code, 0);
    };

    // The wizard found the adapter and opens the country page.
    auto at_country_page = [&] {
        return wizard_shown() && orbx420::read_product_value("FirstTime") == "2" &&
               orbx420::read_product_value(orbx420::kSetupStatusValue) == "0";
    };
    start_utility();
    ASSERT_TRUE(orbx_testing::eventually(at_country_page, std::chrono::seconds(30))) << utility_trace();
    ASSERT_EQ(orbx_testing::signal_programs(host_.root(), "linkguide", SIGKILL), 1);
    ASSERT_TRUE(orbx_testing::eventually([&] { return utility_trace().find("wizard gone") != std::string::npos; },
                                         std::chrono::seconds(10)))
        << utility_trace();
    // Where the run stopped, for the next start to resume from.
    EXPECT_EQ(orbx420::read_product_value(orbx420::kSetupStatusValue), "0");
    EXPECT_EQ(orbx420::read_product_value("FirstTime"), "2");

    const auto connected = run_program(orbx_testing::built("orbxctl"), {"connect", "OfficeWPA2", "--wpa2-psk", "clear beacon office"},
                                       {.timeout = std::chrono::seconds(40)});
    EXPECT_EQ(connected.code, 0) << connected.out << connected.err;

    ASSERT_EQ(orbx_testing::signal_programs(host_.root(), "orbx420", SIGTERM), 1);
    ASSERT_TRUE(orbx_testing::eventually([&] { return !wizard_shown() && !orbx420::wizard_running(); }));
    start_utility();
    EXPECT_TRUE(orbx_testing::eventually(at_country_page, std::chrono::seconds(30))) << utility_trace();
}

}  // namespace
