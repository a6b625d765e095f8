// The README's first command after its build: the walk-through without a display draws the
// windows, shows the utility connected to the WPA2 network, exits 0 and leaves no process behind.
#include "testing/fast_scenario.h"
#include "testing/paths.h"
#include "testing/processes.h"
#include "testing/run_program.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(Walkthrough, WithoutADisplayItConnectsExitsZeroAndLeavesNothingRunning)
{
    orbx_testing::TempHostRoot host("walkthrough");
    ASSERT_EQ(orbx_testing::run_program(orbx_testing::built("orbx-host"), {"init"}).code, 0);
    ASSERT_TRUE(orbx_testing::load_fast_builtin_scenario(host.base()));
    const fs::path shots = host.base() / "shots";
    ::setenv("ORBX_SHOTS", shots.c_str(), 1);
    orbx_testing::RunOptions options;
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.timeout = std::chrono::seconds(100);
    const auto run = orbx_testing::run_program(orbx_testing::source_path("scripts/walkthrough.sh"),
                                               {orbx_testing::build_path("bin")}, options);
    ::unsetenv("ORBX_SHOTS");

    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(fs::exists(shots / "main-internet.png")) << run.out;
    EXPECT_TRUE(fs::exists(shots / "wizard" / "04-networks.png")) << run.out;
    // The utility applied the saved profile, and orbxctl reached the link through it.
    EXPECT_NE(run.out.find("State:       connected"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("*  1  Office "), std::string::npos) << run.out;
    EXPECT_EQ(orbx_testing::processes_of(host.root()), std::vector<pid_t>{})
        << "the walk-through left programs of its host root running";
}

}  // namespace
