/*
 * Checks, against the daemon of the HostdTest fixture, that check_machine_during stays quiet while
 * the watched machine is there and names a machine that went as stopped or restarted, with the
 * exact messages. It also checks that with no machine answering, no watch opens and nothing is
 * thrown.
 */
#include "tools/command.h"
#include "tools/machine_watch.h"

#include "testing/hostd_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class MachineWatchTest : public hostd_test::HostdTest {};

// A call that failed because the daemon went is told as what became of the machine.
TEST_F(MachineWatchTest, AMachineThatWentIsToldAsStoppedOrRestarted)
{
    const struct {
        const char* name;
        bool started_again;
        std::string message;
    } cases[] = {
        {"stopped", false, "the simulated machine stopped during the scan (orbx-host start starts it)"},
        {"restarted", true, "the simulated machine restarted during the scan; try again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(daemon_pid(), 0);
        // Closing first makes watch_running_machine open a new connection in each case, so the
        // daemon pid that check_machine_during compares against is the current daemon's, not one
        // left from the previous case.
        tools::machine_watch().close();
        ASSERT_TRUE(tools::watch_running_machine());
        EXPECT_NO_THROW(tools::check_machine_during("scan"));
        stop_daemon();
        if (c.started_again) {
            ASSERT_NE(daemon_pid(), 0);
        }
        try {
            tools::check_machine_during("scan");
            ADD_FAILURE() << "no failure was raised";
        } catch (const tools::Failure& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    tools::machine_watch().close();
}

TEST_F(MachineWatchTest, NoMachineIsNotWatched)
{
    EXPECT_FALSE(tools::watch_running_machine());
    EXPECT_FALSE(tools::machine_gone());
    EXPECT_NO_THROW(tools::check_machine_during("scan"));
}

}  // namespace
