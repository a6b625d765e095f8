/*
 * Tests the service helpers against the service manager of the HostdTest fixture. A test service
 * program takes flags that make it slow to start or stop, pausable, or unable to stop. Each test
 * installs a logger with a CapturingHandler, so the helpers' log messages can be counted as
 * evidence of what they did, such as whether they called StartService. Lock holders started by
 * hold_lock are killed and reaped in TearDown. tickDifference is checked on its own.
 */
#include "zelutils/tools.h"

#include "zelutils/errors.h"
#include "zelutils/logger.h"
#include "zelutils/loghandler.h"

#include "testing/hostd_fixture.h"
#include "testing/paths.h"
#include "winhost/clock.h"

#include <sys/wait.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace hostd_test;
using namespace winhost;
using zelutils::ZelLogSeverity;

// Keeps the message of every record the helpers log.
class CapturingHandler : public zelutils::LogHandler {
public:
    // Empty facility, a message-only format and a Debug threshold, so each record the logger
    // passes is stored as its bare message.
    CapturingHandler() : LogHandler("", "%(m)", ZelLogSeverity::Debug) {}
    std::vector<std::string> lines()
    {
        // Returns a copy taken under the lock, so count works on a snapshot even while write runs
        // on another thread.
        std::lock_guard guard(lock_);
        return lines_;
    }
    // Counts stored lines that contain part anywhere, not exact matches.
    int count(const std::string& part)
    {
        auto all = lines();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        }));
    }

protected:
    void write(const std::string& text) override
    {
        std::lock_guard guard(lock_);
        lines_.push_back(text);
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

class ToolsTest : public HostdTest {
protected:
    void SetUp() override
    {
        HostdTest::SetUp();
        auto logger = std::make_shared<zelutils::Logger>();
        // A Debug threshold lets every helper message through to the handler.
        logger->setThreshold(ZelLogSeverity::Debug);
        handler_ = std::make_shared<CapturingHandler>();
        logger->addHandler(handler_);
        zelutils::installLogger(logger);
    }
    void TearDown() override
    {
        // Uninstalls the test logger, then kills and reaps every child still listed so none
        // outlives the test.
        zelutils::installLogger(nullptr);
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        HostdTest::TearDown();
    }

    // Starts the test service program outside the manager to hold the database lock for ms;
    // returns once it holds it.
    pid_t hold_lock(int ms, const std::string& program = orbx_testing::built("orbx-test-service"))
    {
        int out[2];
        // The pipe carries the child's stdout. The read below blocks until the child reports it
        // holds the lock.
        EXPECT_EQ(::pipe(out), 0);
        const std::string time = std::to_string(ms);
        const pid_t child = ::fork();
        // In the child, stdout goes into the pipe; if execl returns, the child exits with 127.
        if (child == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::execl(program.c_str(), program.c_str(), "lock-holder", time.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The buffer is zeroed and the read leaves one byte free, so the text stays terminated for
        // the string comparison.
        char line[16] = {};
        EXPECT_GT(::read(out[0], line, sizeof line - 1), 0);
        ::close(out[0]);
        EXPECT_STREQ(line, "locked\n");
        // Listed so TearDown kills and reaps it unless the test does so first.
        children_.push_back(child);
        return child;
    }

    // A running test service of this name (own process, demand start).
    SC_HANDLE running_service(const std::string& name, const std::string& args)
    {
        SC_HANDLE s = create_test_service(name, args);
        EXPECT_TRUE(StartService(s, 0, nullptr)) << GetLastError();
        EXPECT_TRUE(wait_state(s, SERVICE_RUNNING));
        return s;
    }

    std::shared_ptr<CapturingHandler> handler_;
    std::vector<pid_t> children_;
};

// Returns the code of a win32_error thrown by call, or ERROR_SUCCESS if call returns; other
// exceptions pass through.
DWORD win32_code(const std::function<void()>& call)
{
    try {
        call();
    } catch (const zelutils::win32_error& e) {
        return e.code();
    }
    return ERROR_SUCCESS;
}

TEST_F(ToolsTest, EnsureRunningByStateOfTheService)
{
    // Each case puts a service into one state, runs ensureServiceRunning, and checks the error,
    // whether a StartService call was logged, and the final state. A paused service and a stop
    // that hangs past the limit both give ERROR_SERVICE_ALREADY_RUNNING; a stop pending that
    // finishes is followed by a start.
    struct Case {
        const char* name;
        const char* args;
        DWORD prepare_control;  // 0: leave running; SERVICE_CONTROL_*: send it first
        bool start_first;
        DWORD limit_ms;
        DWORD error;
        bool starts;  // whether ensure running starts the service itself
        DWORD final_state;
    } cases[] = {
        {"Running", "", 0, true, 5000, ERROR_SUCCESS, false, SERVICE_RUNNING},
        {"Stopped", "", 0, false, 5000, ERROR_SUCCESS, true, SERVICE_RUNNING},
        {"SlowFromStopped", "--slow-start=10", 0, false, 10000, ERROR_SUCCESS, true,
         SERVICE_RUNNING},
        {"StartPending", "--slow-start=100", 0, true, 5000, ERROR_SUCCESS, false,
         SERVICE_START_PENDING},
        {"Paused", "--pausable", SERVICE_CONTROL_PAUSE, true, 5000,
         ERROR_SERVICE_ALREADY_RUNNING, false, SERVICE_PAUSED},
        {"StopPending", "--slow-stop=300", SERVICE_CONTROL_STOP, true, 5000, ERROR_SUCCESS,
         true, SERVICE_RUNNING},
        {"StopsTooLate", "--hang-stop", SERVICE_CONTROL_STOP, true, 300,
         ERROR_SERVICE_ALREADY_RUNNING, false, SERVICE_STOP_PENDING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SC_HANDLE s = create_test_service(c.name, c.args);
        if (c.start_first) {
            ASSERT_TRUE(StartService(s, 0, nullptr));
            // A StartPending case must not wait for RUNNING, since the pending state is what it
            // tests.
            if (c.final_state != SERVICE_START_PENDING) {
                ASSERT_TRUE(wait_state(s, SERVICE_RUNNING));
            }
        }
        if (c.prepare_control) {
            SERVICE_STATUS st{};
            ASSERT_TRUE(ControlService(s, c.prepare_control, &st)) << GetLastError();
        }
        // Counting before and after keeps StartService messages from earlier cases out of this
        // case's count.
        const int started_before = handler_->count("calling StartService");
        EXPECT_EQ(win32_code([&] { zelutils::ensureServiceRunning(c.name, c.limit_ms); }),
                  c.error);
        EXPECT_EQ(handler_->count("calling StartService") - started_before, c.starts ? 1 : 0);
        EXPECT_EQ(status_of(s).dwCurrentState, c.final_state);
        // Leave nothing running for the next case.
        if (const DWORD pid = status_of(s).dwProcessId; pid != 0) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            // Killing the process lets the manager report STOPPED, and wait_state waits for it.
            wait_state(s, SERVICE_STOPPED);
        }
        CloseServiceHandle(s);
    }
    EXPECT_GE(handler_->count("The Running Service appears to be running."), 1);
    EXPECT_GE(handler_->count("The StopPending Service reportsthat a stop is pending"), 1);
}

TEST_F(ToolsTest, EnsureRunningOfAMissingServiceRaises)
{
    EXPECT_EQ(win32_code([] { zelutils::ensureServiceRunning("NoSuchService", 1000); }),
              ERROR_SERVICE_DOES_NOT_EXIST);
}

// The holder keeps the lock as long as the limit, so lockServiceDatabase must time out with a
// plain runtime_error, not a win32_error, after between 2000 and 2600 ms.
TEST_F(ToolsTest, LockHeldElsewhereGivesUpOnTime)
{
    hold_lock(2000);
    const DWORD start = GetTickCount();
    try {
        zelutils::lockServiceDatabase(manager(), 2000);
        ADD_FAILURE() << "the lock was obtained";
    } catch (const zelutils::win32_error&) {
        ADD_FAILURE() << "a Windows error instead of the timeout";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Timeout while obtaining a lock on the Service Database");
    }
    const DWORD took = GetTickCount() - start;
    EXPECT_GE(took, 2000u);
    EXPECT_LT(took, 2600u);
    // One attempt per 250 ms step: at 0, 250, ... 1750 ms.
    const int attempts = handler_->count("The Service Database has been locked by .\\User for");
    // The range around the eight expected attempts leaves room for scheduling delays.
    EXPECT_GE(attempts, 7);
    EXPECT_LE(attempts, 9);
}

TEST_F(ToolsTest, LockIsObtainedOnceTheHolderLetsGo)
{
    // The holder lets go after 300 ms, well inside the 5000 ms limit, so the lock is obtained
    // after at least one logged wait.
    hold_lock(300);
    zelutils::ServiceLock lock = zelutils::lockServiceDatabase(manager(), 5000);
    EXPECT_TRUE(lock.valid());
    EXPECT_GE(handler_->count("has been locked by"), 1);
    // Held now by this process: another attempt elsewhere would fail.
    EXPECT_EQ(LockServiceDatabase(manager()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DATABASE_LOCKED);
}

TEST_F(ToolsTest, StopOfAMissingServiceIsQuiet)
{
    // A missing service is not an error for stopService; it logs once and returns.
    EXPECT_NO_THROW(zelutils::stopService("NoSuchService", 1000, false));
    EXPECT_EQ(handler_->count("The service does not appear to exist, and hence is not running."),
              1);
}

TEST_F(ToolsTest, StopOfARunningService)
{
    SC_HANDLE s = running_service("Plain", "--slow-stop=100");
    // The slow stop makes stopService wait for STOPPED; it logs the stop request and the
    // completion once each.
    zelutils::stopService("Plain", 5000, false);
    EXPECT_EQ(status_of(s).dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(handler_->count("Issuing a SERVICE_CONTROL_STOP to Plain."), 1);
    EXPECT_EQ(handler_->count("Stopping the Plain service...done."), 1);
    CloseServiceHandle(s);
}

TEST_F(ToolsTest, ServiceThatWillNotStop)
{
    struct Case {
        const char* name;
        const char* args;
    } cases[] = {{"Refuses", "--no-stop"}, {"Hangs", "--hang-stop"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SC_HANDLE s = running_service(c.name, c.args);
        const pid_t pid = static_cast<pid_t>(status_of(s).dwProcessId);
        // Without force, a service that refuses or hangs on stop gives
        // ERROR_INVALID_SERVICE_CONTROL and its process lives on. With force, the process is
        // killed and the manager reaches STOPPED.
        EXPECT_EQ(win32_code([&] { zelutils::stopService(c.name, 500, false); }),
                  ERROR_INVALID_SERVICE_CONTROL);
        EXPECT_EQ(::kill(pid, 0), 0) << "without force the process lives on";

        EXPECT_NO_THROW(zelutils::stopService(c.name, 500, true));
        EXPECT_TRUE(wait_gone(pid, 5000));
        EXPECT_TRUE(wait_state(s, SERVICE_STOPPED));
        CloseServiceHandle(s);
    }
    // One forced termination is logged per case.
    EXPECT_EQ(handler_->count("The Service was forcibly terminated."), 2);
}

TEST_F(ToolsTest, KillProcessesByExecutableName)
{
    // The process id in the name keeps other processes from matching. The .exe suffix gives
    // killProcesses an executable name to compare against.
    const std::string name = "zeltool" + std::to_string(::getpid()) + ".exe";
    const fs::path copy = base_ / name;
    fs::copy_file(orbx_testing::built("orbx-test-service"), copy);
    // Owner permissions include execute, so the copy can run as the lock holder.
    fs::permissions(copy, fs::perms::owner_all);
    const pid_t child = hold_lock(60000, copy.string());

    // With no matching process, killProcesses returns false.
    EXPECT_FALSE(zelutils::killProcesses("nobody-runs-this.exe"));
    // Matched by file name, whatever the folder and the case.
    EXPECT_TRUE(zelutils::killProcesses("C:\\Program Files\\X\\" + std::string("ZELTOOL") +
                                        std::to_string(::getpid()) + ".EXE"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The test reaps the child itself, so the list is cleared to keep TearDown from killing and
    // waiting on it again.
    children_.clear();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(handler_->count("was successfully terminated"), 1);
}

TEST(ToolsTicks, DifferencesAcrossAWrapAndOfZero)
{
    // The difference is taken modulo 2^32: from 0xFFFFFF00 to 0x10 is 0x100 to the wrap plus 0x10,
    // giving 0x110. Equal ticks give 1, not 0.
    EXPECT_EQ(zelutils::tickDifference(100, 350), 250u);
    EXPECT_EQ(zelutils::tickDifference(0xFFFFFF00u, 0x10u), 0x110u);
    EXPECT_EQ(zelutils::tickDifference(500, 500), 1u);
}

}  // namespace
