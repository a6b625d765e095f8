// Management across processes: a manager that was killed is purged and its adapter taken over,
// and of two processes racing for one adapter exactly one wins.
#include "library_fixture.h"
#include "testing/paths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// Children inherit the test's environment unchanged, unlike the children started in the load
// tests.
extern char** environ;

namespace zelapi_test {
namespace {

// A child program with its standard input and output on pipes.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv)
    {
        int in[2];
        int out[2];
        // O_CLOEXEC keeps these ends out of every child. dup2 onto 0 and 1 gives the copies no
        // close-on-exec flag, so only the intended child keeps its stdin and stdout.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = fdopen(out[0], "r");
        // A failed spawn leaves pid_ at 0, so the destructor neither kills nor waits, and line()
        // sees end of file at once.
        if (error != 0)
            pid_ = 0;
    }
    ~Child()
    {
        // Stdin is closed first, then the child is killed and reaped, and only then is the read
        // end closed.
        if (input_ >= 0)
            ::close(input_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_)
            fclose(output_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void send(const std::string& line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The next line, without its line break; empty at the end of the output.
    std::string line()
    {
        char buffer[1024];
        if (!fgets(buffer, sizeof buffer, output_))
            return {};
        std::string text = buffer;
        if (text.ends_with('\n'))
            text.pop_back();
        return text;
    }
    // Lines up to "result N": the error lines and the result.
    int result(std::vector<std::string>* errors)
    {
        // An empty line ends the loop just like end of output, and -1 reports that no "result"
        // line came. For "result 4", substr(7) is "4", so 4 is returned.
        for (std::string text = line(); !text.empty(); text = line()) {
            if (text.starts_with("result "))
                return std::stoi(text.substr(7));
            if (errors)
                errors->push_back(text);
        }
        return -1;
    }
    // Kills the child and waits until it has ended; reaps it when asked to, else leaves it a
    // zombie (reaped when the Child goes).
    void kill(bool reap)
    {
        ::kill(pid_, SIGKILL);
        siginfo_t info{};
        // waitid returns only once the child has ended. WNOWAIT leaves it waitable, so it stays a
        // zombie. When reaping, pid_ is cleared so the destructor does not signal or wait on a pid
        // that may have been reused.
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | (reap ? 0 : WNOWAIT)), 0);
        if (reap)
            pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    int input_ = -1;
    FILE* output_ = nullptr;
};

class ProcessTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // Every test starts with adapter 0 present, for both the children and the test process.
        addAdapter(adapterNumber(0));
    }
    std::unique_ptr<Child> startManager()
    {
        auto child = std::make_unique<Child>(std::vector<std::string>{orbx_testing::built("zelapi_adapter_child"), adapterGuid(0), dir_.string()});
        // Waiting for "ready" keeps commands from being sent before the child has set itself up.
        EXPECT_EQ(child->line(), "ready");
        return child;
    }
};

TEST_F(ProcessTest, AKilledManagerIsPurgedAndItsAdapterTakenOver)
{
    // The dead manager is first left as a zombie and then fully reaped; both states must be
    // purged.
    for (bool reaped : {false, true}) {
        SCOPED_TRACE(reaped ? "the dead manager was reaped" : "the dead manager is a zombie");
        auto manager = startManager();
        manager->send("connect");
        ASSERT_EQ(manager->result(nullptr), 0);
        const pid_t pid = manager->pid();
        ASSERT_EQ(recordOf(table(), adapterGuid(0))->manager, static_cast<winhost::DWORD>(pid));
        EXPECT_EQ(connect(adapterGuid(0)), 4) << "managed by a live process";
        EXPECT_TRUE(loggedError("zelConnectByDescription", "is already under management by another process (" + hexId(pid) + ")."));

        manager->kill(reaped);
        // The log is cleared so that the warnings counted next come only from the takeover.
        log_.clear();
        ASSERT_EQ(connect(adapterGuid(0)), 0);
        const auto warnings = linesStartingWith("Warn: Process " + hexId(pid) + " exited with status 0x");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].ends_with(".  This entry is stale... purging.")) << warnings[0];
        if (reaped) {
            // Gone altogether: it cannot be opened, and its status is unknown.
            EXPECT_EQ(warnings[0], "Warn: Process " + hexId(pid) + " exited with status 0x8000ffff.  This entry is stale... purging.");
        } else {
            // Still there to be opened, with the status it ended with.
            EXPECT_EQ(linesStartingWith("Debug: GetExitCodeProcess returns 0x").size(), 1u);
            EXPECT_EQ(warnings[0].find("0x8000ffff"), std::string::npos) << warnings[0];
        }
        EXPECT_TRUE(logged("Info: Purging stale processes from the lookup table...done."));
        EXPECT_TRUE(logged("Warn: Process " + ownProcess() + " has taken over management of adapter " + adapterGuid(0) + "."));
        EXPECT_EQ(recordOf(table(), adapterGuid(0))->manager, winhost::GetCurrentProcessId());
        // Disconnecting leaves the adapter free, so the next iteration starts unmanaged.
        ASSERT_EQ(zelDisconnect(), 0);
    }
}

TEST_F(ProcessTest, OfTwoProcessesRacingForOneAdapterExactlyOneWins)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto first = startManager();
        auto second = startManager();
        first->send("connect");
        // Both commands are sent before either result is read, so the two connects can overlap.
        second->send("connect");
        std::vector<std::string> firstErrors;
        std::vector<std::string> secondErrors;
        const int firstResult = first->result(&firstErrors);
        const int secondResult = second->result(&secondErrors);
        ASSERT_TRUE((firstResult == 0 && secondResult == 4) || (firstResult == 4 && secondResult == 0))
            << firstResult << " " << secondResult;
        const bool firstWon = firstResult == 0;
        const Child& winner = firstWon ? *first : *second;
        const auto& loserErrors = firstWon ? secondErrors : firstErrors;
        EXPECT_TRUE((firstWon ? firstErrors : secondErrors).empty());
        ASSERT_EQ(loserErrors.size(), 1u);
        // The child passes its own log errors to stdout with a "log: " prefix, which is how the
        // loser's error reaches the test.
        EXPECT_TRUE(loserErrors[0].starts_with("log: Error: zelConnectByDescription: adaptermon.cpp(")) << loserErrors[0];
        EXPECT_TRUE(loserErrors[0].ends_with("The adapter denoted by '" + adapterGuid(0) +
                                             "' is already under management by another process (" +
                                             hexId(static_cast<winhost::DWORD>(winner.pid())) + ")."))
            << loserErrors[0];
        EXPECT_EQ(recordOf(table(), adapterGuid(0))->manager, static_cast<winhost::DWORD>(winner.pid()));
        // Resetting kills and reaps both children before the next round starts new ones.
        first.reset();
        second.reset();
    }
}

}  // namespace
}  // namespace zelapi_test
