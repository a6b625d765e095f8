// The utility as a user starts it: on a fresh machine with the built-in scenario, with a saved
// WPA2 profile, hidden in the tray, offscreen.
#include "testing/fast_scenario.h"
#include "testing/paths.h"
#include "testing/run_program.h"
#include "testing/temp_host_root.h"
#include "testing/wait.h"
#include "winhost/window.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

using orbx_testing::run_program;

const char* const kTitle = "VENTORA ORBX420 CLEAR BEACON - Wireless Assistant";

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class UtilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        debug_ = host_.base() / "debug.txt";
        ::setenv("ORBX_DEBUG_OUTPUT", debug_.c_str(), 1);
        ASSERT_EQ(run_program(orbx_testing::built("orbx-host"), {"init"}).code, 0);
        ASSERT_TRUE(orbx_testing::load_fast_builtin_scenario(host_.base()));
        orbx_testing::RunOptions secret;
        secret.input = "clear beacon office\n";
        const auto saved = run_program(orbx_testing::built("orbxctl"), {"connect", "OfficeWPA2", "--wpa2-psk", "-", "--save", "Office"},
                                       secret);
        ASSERT_EQ(saved.code, 0) << saved.err;
        ASSERT_EQ(run_program(orbx_testing::built("orbxctl"), {"disconnect"}).code, 0);
        // The first run chose the utility over the operating system's wireless service.
        ASSERT_EQ(run_program(orbx_testing::built("orbx-host"), {"services", "stop", "WZCSVC"}).code, 0);
        // The first run is over, and the choice of utility is not to be offered again.
        for (const auto& [name, data] : {std::pair{"SetupStatus", "255"}, std::pair{"DisplaySelectUtility", "0"}})
            ASSERT_EQ(run_program(orbx_testing::built("orbx-host"),
                                  {"reg", "add", "HKLM\\SOFTWARE\\ORBX420", "/v", name, "/d", data, "/f"})
                          .code,
                      0);
    }
    void TearDown() override
    {
        for (pid_t pid : started_) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        run_program(orbx_testing::built("orbx-host"), {"stop"});
        ::unsetenv("ORBX_DEBUG_OUTPUT");
    }

    pid_t start(const std::vector<std::string>& args)
    {
        std::vector<char*> argv{const_cast<char*>(orbx_testing::built("orbx420"))};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, orbx_testing::built("orbx420"), nullptr, nullptr, argv.data(), environ), 0);
        started_.push_back(pid);
        return pid;
    }
    bool debug_says(const std::string& line) const { return read_file(debug_).find(line) != std::string::npos; }

    orbx_testing::TempHostRoot host_{"orbx420-utility"};
    std::filesystem::path debug_;
    std::vector<pid_t> started_;
};

TEST_F(UtilityTest, AppliesTheSavedProfileReachesTheInternetAndLendsTheAdapterToOrbxctl)
{
    start({"-H"});
    ASSERT_TRUE(orbx_testing::eventually([&] { return debug_says("Internet reachable"); }, std::chrono::seconds(30)))
        << read_file(debug_);
    const auto status = run_program(orbx_testing::built("orbxctl"), {"status"});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_NE(status.out.find("OfficeWPA2"), std::string::npos) << status.out;
}

// The machine killed three times under the shown, connected utility, then the wireless service
// stopped and the adapter unplugged and plugged: the utility's window thread never ends up
// waiting on its own connection monitor, so it binds the adapter again and lends it to orbxctl.
TEST_F(UtilityTest, MachineRestartsServiceStopAndReplugNeverHangTheUtility)
{
    start({});
    ASSERT_TRUE(orbx_testing::eventually([&] { return debug_says("Internet reachable"); }, std::chrono::seconds(30)))
        << read_file(debug_);
    // Waits until the utility says `line` once more than it had.
    const auto once_more = [&](const std::string& line, const std::function<void()>& action) {
        const auto times = [&] {
            const std::string text = read_file(debug_);
            int n = 0;
            for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
                ++n;
            return n;
        };
        const int before = times();
        action();
        return orbx_testing::eventually([&] { return times() > before; }, std::chrono::seconds(30));
    };
    const auto orbx_host = [&](std::vector<std::string> args) {
        return [this, args] { EXPECT_EQ(run_program(orbx_testing::built("orbx-host"), args).code, 0) << args[0]; };
    };
    const auto kill_machine = [&] { EXPECT_GE(orbx_testing::signal_programs(host_.root(), "orbx-hostd", SIGKILL), 1); };
    for (int kill = 0; kill < 3; ++kill) {
        SCOPED_TRACE(kill);
        ASSERT_TRUE(once_more("adapter ready", kill_machine)) << read_file(debug_);
    }
    orbx_host({"services", "stop", "WZCSVC"})();
    ASSERT_TRUE(once_more("adapter gone", orbx_host({"unplug"}))) << read_file(debug_);
    EXPECT_TRUE(once_more("adapter ready", orbx_host({"plug"}))) << read_file(debug_);
    const auto status = run_program(orbx_testing::built("orbxctl"), {"status"}, {.timeout = std::chrono::seconds(20)});
    EXPECT_EQ(status.code, 0) << status.out << status.err;
}

// A program that is not one of the suite's may not end the utility, close its window or make it
// tick. (A second start, from the suite's folder, still reaches it: see below.)
TEST_F(UtilityTest, AnotherProgramsMessagesAreRefused)
{
    const pid_t utility = start({"-H"});
    ASSERT_TRUE(orbx_testing::eventually([&] { return debug_says("Internet reachable"); }, std::chrono::seconds(30)))
        << read_file(debug_);
    const winhost::HWND window = winhost::FindWindow(nullptr, kTitle);
    ASSERT_NE(window, nullptr);
    constexpr winhost::UINT exit_message = 3076;
    for (const winhost::UINT message : {exit_message, winhost::WM_TIMER, winhost::WM_CLOSE})
        ASSERT_TRUE(winhost::PostMessage(window, message, 789, 0)) << message;
    ASSERT_TRUE(orbx_testing::eventually([&] { return debug_says("message 16 from process"); },
                                         std::chrono::seconds(10)))
        << read_file(debug_);
    EXPECT_TRUE(debug_says("message 3076 from process " + std::to_string(::getpid()) + " refused"));
    EXPECT_TRUE(debug_says("message 275 from process " + std::to_string(::getpid()) + " refused"));
    EXPECT_EQ(::waitpid(utility, nullptr, WNOHANG), 0) << "the utility ended";
}

// The machine's suspend and resume reach the running utility's window, as power broadcasts
// reach every window on Windows.
TEST_F(UtilityTest, HearsTheMachinesSuspendAndResume)
{
    start({"-H"});
    ASSERT_TRUE(orbx_testing::eventually([&] { return debug_says("Internet reachable"); }, std::chrono::seconds(30)))
        << read_file(debug_);
    for (const auto& [command, heard] : {std::pair{"suspend", "receive power suspend"},
                                         std::pair{"resume", "receive power resume"}}) {
        EXPECT_EQ(run_program(orbx_testing::built("orbx-host"), {command}).code, 0) << command;
        EXPECT_TRUE(orbx_testing::eventually([&] { return debug_says(heard); }, std::chrono::seconds(30)))
            << read_file(debug_);
    }
}

TEST_F(UtilityTest, ASecondStartShowsTheFirstCopysHiddenWindowAndEnds)
{
    start({"-H"});
    winhost::HWND first = nullptr;
    ASSERT_TRUE(orbx_testing::eventually([&] { return (first = winhost::FindWindow(nullptr, kTitle)) != nullptr; },
                                         std::chrono::seconds(20)));
    ASSERT_TRUE(orbx_testing::eventually([&] { return !winhost::IsWindowVisible(first); }));

    const auto second = run_program(orbx_testing::built("orbx420"), {}, {.timeout = std::chrono::seconds(20)});
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_TRUE(orbx_testing::eventually([&] { return winhost::IsWindowVisible(first); }));
}

}  // namespace
