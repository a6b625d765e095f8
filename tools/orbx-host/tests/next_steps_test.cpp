// orbx-host tells a person at a terminal what to do next after setting the machine up, and keeps
// its output as it was for scripts (orbx_host_test pins init's path-only output through a pipe).
#include "testing/paths.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

struct TerminalOutcome {
    int code = -1;  // -1: did not exit in time
    std::string out;
};

// Runs orbx-host with its standard output and error on a pseudo-terminal, as in a shell.
TerminalOutcome run_on_terminal(const char* command)
{
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0)
        return {};
    if (child == 0) {
        ::execl(orbx_testing::built("orbx-host"), orbx_testing::built("orbx-host"), command, nullptr);
        ::_exit(127);
    }
    TerminalOutcome result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool late = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;  // EIO once the program and its children let the terminal go
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    if (late)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    result.code = !late && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(OrbxHostNextSteps, InitOnATerminalTellsHowToStartTheUtilityOrScan)
{
    orbx_testing::TempHostRoot host{"orbx-next"};
    // The machine goes before its host root, whatever failed.
    struct StopMachine {
        ~StopMachine() { run_on_terminal("stop"); }
    } stop_at_end;
    const TerminalOutcome init = run_on_terminal("init");
    ASSERT_EQ(init.code, 0) << init.out;
    EXPECT_TRUE(init.out.starts_with(host.root().string() + "\r\n")) << init.out;
    EXPECT_TRUE(contains(init.out, "Next:")) << init.out;
    EXPECT_TRUE(contains(init.out, "orbx420 ")) << init.out;
    EXPECT_TRUE(contains(init.out, "orbxctl scan")) << init.out;

    const TerminalOutcome start = run_on_terminal("start");
    EXPECT_EQ(start.code, 0) << start.out;
    EXPECT_TRUE(contains(start.out, "orbxctl scan")) << start.out;
    const TerminalOutcome stop = run_on_terminal("stop");
    EXPECT_EQ(stop.code, 0) << stop.out;
    EXPECT_FALSE(contains(stop.out, "Next:")) << stop.out;
}

}  // namespace
