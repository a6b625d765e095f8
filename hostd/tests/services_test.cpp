/*
 * Drives the service manager a daemon provides behind Windows-style calls: creating, opening,
 * querying, starting, controlling, deleting and locking services, the registry entries that back
 * them, and the access checks on handles and access lists. Every test works through the HostdTest
 * fixture's manager() handle; a few call close_manager() and stop_daemon() and then use manager()
 * again, expecting entries to persist and automatic starts to happen again. Started test services
 * run as processes whose behaviour is chosen by the switches given to create_test_service, so
 * their pids are checked with kill and waits. The registry helpers answer with marker values
 * instead of failing, so an assertion shows what was missing.
 */
#include "testing/hostd_fixture.h"
#include "testing/paths.h"
#include "testing/wait.h"

#include "winhost/registry.h"

#include <signal.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace hostd_test {
namespace {

using ServicesTest = HostdTest;

// Reads a string value under HKEY_LOCAL_MACHINE, answering "<no key>" or "<no value>" instead of
// failing so a mismatch shows which step missed. The buffer is zeroed and size is one byte short
// of it, so a value of up to 511 bytes stays NUL-terminated even if stored without a terminator.
std::string reg_text(const std::string& path, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    char data[512] = {};
    DWORD size = sizeof data - 1, type = 0;
    LONG e = RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return e == ERROR_SUCCESS ? std::string(data) : "<no value>";
}

// Returns the preset 0xDEADBEEF when the key cannot be opened; the query's result is not checked,
// so if it does not write value the same preset comes back.
DWORD reg_dword(const std::string& path, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) != ERROR_SUCCESS)
        return 0xDEADBEEF;
    DWORD value = 0xDEADBEEF, size = sizeof value, type = 0;
    RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return value;
}

// Opens and closes the key only to learn whether it exists; used to watch a service's registry
// entry disappear.
bool key_exists(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Creating a kernel driver entry must write each argument into the Services key under its registry
// value name, and QueryServiceConfig must return the same members through a size query followed by
// a fill.
TEST_F(ServicesTest, CreateWritesTheEntryAndConfigReadsItBack)
{
    SC_HANDLE s = CreateService(manager(), "QVEPROT5", "Zelta Networks Protocol Driver",
                                GENERIC_EXECUTE | WRITE_DAC | READ_CONTROL, SERVICE_KERNEL_DRIVER,
                                SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                "C:\\WINDOWS\\system32\\QVEPROT5.SYS", "PNP_TDI", nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(s, nullptr) << GetLastError();
    const std::string key = "SYSTEM\\CurrentControlSet\\Services\\QVEPROT5";
    EXPECT_EQ(reg_dword(key, "Type"), SERVICE_KERNEL_DRIVER);
    EXPECT_EQ(reg_dword(key, "Start"), SERVICE_AUTO_START);
    EXPECT_EQ(reg_dword(key, "ErrorControl"), SERVICE_ERROR_NORMAL);
    EXPECT_EQ(reg_text(key, "ImagePath"), "C:\\WINDOWS\\system32\\QVEPROT5.SYS");
    EXPECT_EQ(reg_text(key, "DisplayName"), "Zelta Networks Protocol Driver");
    EXPECT_EQ(reg_text(key, "Group"), "PNP_TDI");

    // GENERIC_EXECUTE does not include the right to read the configuration.
    DWORD needed = 0;
    EXPECT_FALSE(QueryServiceConfig(s, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseServiceHandle(s);

    // Opening by "qveprot5" finds the service created as "QVEPROT5", so lookup by name ignores
    // case.
    s = OpenService(manager(), "qveprot5", SERVICE_QUERY_CONFIG);
    ASSERT_NE(s, nullptr) << GetLastError();
    // A null buffer of size 0 fails with ERROR_INSUFFICIENT_BUFFER and sets needed, which must
    // exceed the fixed struct since the strings need room beyond it.
    EXPECT_FALSE(QueryServiceConfig(s, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(needed, sizeof(QUERY_SERVICE_CONFIG));
    // Sixteen spare bytes, all set to 0xBD, reveal any write past a limit as a changed byte.
    std::vector<BYTE> buffer(needed + 16, 0xBD);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIG*>(buffer.data());
    DWORD short_size = needed - 1;
    // One byte short must fail without filling the buffer; the byte right after the fixed struct
    // must still hold 0xBD.
    EXPECT_FALSE(QueryServiceConfig(s, config, short_size, &needed));
    EXPECT_EQ(buffer[sizeof(QUERY_SERVICE_CONFIG)], 0xBD) << "a short buffer was written";
    ASSERT_TRUE(QueryServiceConfig(s, config, needed, &needed)) << GetLastError();
    EXPECT_EQ(config->dwServiceType, SERVICE_KERNEL_DRIVER);
    EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
    EXPECT_STREQ(config->lpBinaryPathName, "C:\\WINDOWS\\system32\\QVEPROT5.SYS");
    EXPECT_STREQ(config->lpLoadOrderGroup, "PNP_TDI");
    EXPECT_STREQ(config->lpDisplayName, "Zelta Networks Protocol Driver");
    // buffer[needed] is the first spare byte, so everything must fit within needed.
    EXPECT_EQ(buffer[needed], 0xBD) << "written past the size needed";
    CloseServiceHandle(s);

    // A second create of the same name fails with ERROR_SERVICE_EXISTS, regardless of the
    // differing type, start and image.
    EXPECT_EQ(CreateService(manager(), "QVEPROT5", "", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                            SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "x.sys", "", nullptr,
                            nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
}

TEST_F(ServicesTest, BadCreateAndOpenArguments)
{
    // Each row changes one argument of an otherwise valid create: empty name, a name with a
    // backslash, service type 0x40, start type 9, boot start for a process service, and an empty
    // image path, each with the error it must set.
    struct Case {
        const char* name;
        DWORD type;
        DWORD start;
        const char* image;
        DWORD error;
    } cases[] = {
        {"", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "a.exe", ERROR_INVALID_NAME},
        {"a\\b", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "a.exe", ERROR_INVALID_NAME},
        {"T1", 0x40, SERVICE_DEMAND_START, "a.exe", ERROR_INVALID_PARAMETER},
        {"T2", SERVICE_WIN32_OWN_PROCESS, 9, "a.exe", ERROR_INVALID_PARAMETER},
        {"T3", SERVICE_WIN32_OWN_PROCESS, SERVICE_BOOT_START, "a.exe", ERROR_INVALID_PARAMETER},
        {"T4", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Cleared first so a code left by an earlier row cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(CreateService(manager(), c.name, "", SERVICE_ALL_ACCESS, c.type, c.start,
                                SERVICE_ERROR_NORMAL, c.image, "", nullptr, nullptr, nullptr,
                                nullptr),
                  nullptr)
            << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    EXPECT_EQ(OpenService(manager(), "NoSuchService", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    // An arbitrary handle value gives ERROR_INVALID_HANDLE rather than a lookup failure.
    EXPECT_EQ(OpenService(reinterpret_cast<SC_HANDLE>(0x1234), "WZCSVC", SERVICE_QUERY_STATUS),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // A manager handle with only SC_MANAGER_CONNECT lacks the right to lock the database.
    SC_HANDLE connect_only = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(connect_only, nullptr);
    EXPECT_EQ(LockServiceDatabase(connect_only), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseServiceHandle(connect_only);
}

TEST_F(ServicesTest, DeletedServiceStaysMarkedWhileOpen)
{
    // DeleteService only marks the service: while either handle is open, another delete, a start
    // or a create of the same name fails with ERROR_SERVICE_MARKED_FOR_DELETE and the registry key
    // remains. The entry and its key go only when the last handle closes.
    SC_HANDLE first = create_test_service("Marked");
    SC_HANDLE second = OpenService(manager(), "Marked", SERVICE_QUERY_STATUS | DELETE);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(DeleteService(first)) << GetLastError();
    EXPECT_FALSE(DeleteService(second));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_FALSE(StartService(first, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(CreateService(manager(), "Marked", "", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                            SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "a.exe", "", nullptr,
                            nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_TRUE(key_exists("SYSTEM\\CurrentControlSet\\Services\\Marked"));

    // Closing one of two handles is not enough.
    CloseServiceHandle(first);
    EXPECT_TRUE(key_exists("SYSTEM\\CurrentControlSet\\Services\\Marked"));
    // The last handle is closed, so the key and the service are gone.
    CloseServiceHandle(second);
    EXPECT_FALSE(key_exists("SYSTEM\\CurrentControlSet\\Services\\Marked"));
    EXPECT_EQ(OpenService(manager(), "Marked", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServicesTest, ServiceProcessRunsAndStops)
{
    // The switch passed here is expected back as the service-specific exit code once the process
    // stops.
    SC_HANDLE s = create_test_service("Runner", "--exit-code=7");
    SERVICE_STATUS_PROCESS st = status_of(s);
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(st.dwProcessId, 0u);
    ASSERT_TRUE(StartService(s, 0, nullptr)) << GetLastError();
    // The process id is already set when StartService returns, and a second start is refused
    // before the wait for RUNNING.
    EXPECT_NE(status_of(s).dwProcessId, 0u);
    EXPECT_FALSE(StartService(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    ASSERT_TRUE(wait_state(s, SERVICE_RUNNING));
    st = status_of(s);
    EXPECT_EQ(st.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(st.dwControlsAccepted, SERVICE_ACCEPT_STOP);
    ASSERT_NE(st.dwProcessId, 0u);
    const pid_t pid = static_cast<pid_t>(st.dwProcessId);
    // Signal 0 sends nothing; kill only checks that the reported pid names a live process.
    EXPECT_EQ(::kill(pid, 0), 0) << "the reported process is not alive";

    SERVICE_STATUS control{};
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &control)) << GetLastError();
    // The stop reply may already say STOPPED if the process ends quickly.
    EXPECT_TRUE(control.dwCurrentState == SERVICE_STOP_PENDING ||
                control.dwCurrentState == SERVICE_STOPPED);
    ASSERT_TRUE(wait_state(s, SERVICE_STOPPED));
    st = status_of(s);
    EXPECT_EQ(st.dwProcessId, 0u);
    // A nonzero exit code shows as ERROR_SERVICE_SPECIFIC_ERROR with the code itself, 7, in the
    // specific field.
    EXPECT_EQ(st.dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
    EXPECT_EQ(st.dwServiceSpecificExitCode, 7u);
    // The process must really exit, not just be reported stopped.
    EXPECT_TRUE(wait_gone(pid, 5000));
    // A stopped service takes no stop control: ERROR_SERVICE_NOT_ACTIVE.
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &control));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    CloseServiceHandle(s);
}

TEST_F(ServicesTest, SlowStartReportsCheckPointsAndWaitHint)
{
    // Polled every 20 ms for up to 10 s while START_PENDING: checkpoints must never go down, must
    // pass 1, and a wait hint of 1000 must be seen at least once; once RUNNING the checkpoint is
    // back to 0.
    SC_HANDLE s = create_test_service("Slow", "--slow-start=20");
    ASSERT_TRUE(StartService(s, 0, nullptr));
    DWORD highest = 0;
    bool hinted = false;
    DWORD state = SERVICE_START_PENDING;
    ASSERT_TRUE(orbx_testing::eventually(
        [&] {
            SERVICE_STATUS_PROCESS st = status_of(s);
            state = st.dwCurrentState;
            if (state != SERVICE_START_PENDING)
                return true;
            // EXPECT_GE inside the lambda records a failure but lets polling continue; highest
            // keeps the last checkpoint seen.
            EXPECT_GE(st.dwCheckPoint, highest);
            highest = st.dwCheckPoint;
            hinted = hinted || st.dwWaitHint == 1000;
            return false;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20)))
        << "still start pending";
    EXPECT_EQ(state, SERVICE_RUNNING);
    EXPECT_GT(highest, 1u);
    EXPECT_TRUE(hinted);
    EXPECT_EQ(status_of(s).dwCheckPoint, 0u);
    CloseServiceHandle(s);
}

TEST_F(ServicesTest, ProcessThatDiesIsReportedStopped)
{
    SC_HANDLE s = create_test_service("Crasher", "--crash-after=50");
    ASSERT_TRUE(StartService(s, 0, nullptr));
    ASSERT_TRUE(wait_state(s, SERVICE_STOPPED));
    SERVICE_STATUS_PROCESS st = status_of(s);
    // A process killed by a signal is reported as ERROR_PROCESS_ABORTED with 128 plus the signal
    // number as the specific code, so 137 for SIGKILL.
    EXPECT_EQ(st.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    EXPECT_EQ(st.dwServiceSpecificExitCode, 128u + SIGKILL);
    EXPECT_EQ(st.dwProcessId, 0u);
    // It can be started again.
    ASSERT_TRUE(StartService(s, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(wait_state(s, SERVICE_STOPPED));
    CloseServiceHandle(s);
}

TEST_F(ServicesTest, ProcessThatNeverConnectsFailsTheStart)
{
    SC_HANDLE s = create_test_service("Quitter", "--exit-at-once");
    // When the process ends before connecting, StartService itself fails with
    // ERROR_PROCESS_ABORTED instead of succeeding and stopping later.
    EXPECT_FALSE(StartService(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PROCESS_ABORTED);
    SERVICE_STATUS_PROCESS st = status_of(s);
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(st.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    EXPECT_EQ(st.dwServiceSpecificExitCode, 3u);
    CloseServiceHandle(s);
}

TEST_F(ServicesTest, ControlsTheServiceDoesNotAccept)
{
    SC_HANDLE s = create_test_service("Stubborn", "--no-stop");
    ASSERT_TRUE(StartService(s, 0, nullptr));
    ASSERT_TRUE(wait_state(s, SERVICE_RUNNING));
    SERVICE_STATUS control{};
    // This service does not accept STOP or PAUSE, so both give ERROR_INVALID_SERVICE_CONTROL,
    // while 77 is no control code at all and gives ERROR_INVALID_PARAMETER; INTERROGATE still
    // succeeds.
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &control));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_PAUSE, &control));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
    EXPECT_FALSE(ControlService(s, 77, &control));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_INTERROGATE, &control)) << GetLastError();
    EXPECT_EQ(control.dwCurrentState, SERVICE_RUNNING);
    // Ended from outside, it shows as stopped.
    const DWORD pid = status_of(s).dwProcessId;
    ASSERT_NE(pid, 0u);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // kill's result is not checked; the wait for STOPPED is what confirms the process ended.
    EXPECT_TRUE(wait_state(s, SERVICE_STOPPED));
    CloseServiceHandle(s);
}

TEST_F(ServicesTest, PauseAndContinue)
{
    SC_HANDLE s = create_test_service("Pauser", "--pausable");
    ASSERT_TRUE(StartService(s, 0, nullptr));
    ASSERT_TRUE(wait_state(s, SERVICE_RUNNING));
    SERVICE_STATUS control{};
    // Pause and continue replies carry the new state directly, PAUSED then RUNNING, with no
    // pending state in between.
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_PAUSE, &control)) << GetLastError();
    EXPECT_EQ(control.dwCurrentState, SERVICE_PAUSED);
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_CONTINUE, &control)) << GetLastError();
    EXPECT_EQ(control.dwCurrentState, SERVICE_RUNNING);
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &control));
    EXPECT_TRUE(wait_state(s, SERVICE_STOPPED));
    CloseServiceHandle(s);
}

TEST_F(ServicesTest, HandleRightsAreChecked)
{
    CloseServiceHandle(create_test_service("Rights"));
    // A handle opened for SERVICE_QUERY_STATUS alone is refused start and delete with
    // ERROR_ACCESS_DENIED.
    SC_HANDLE s = OpenService(manager(), "Rights", SERVICE_QUERY_STATUS);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(StartService(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteService(s));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseServiceHandle(s);
    // A closed handle is no longer valid: closing it again fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseServiceHandle(s));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ServicesTest, DisabledServiceDoesNotStart)
{
    SC_HANDLE s = CreateService(manager(), "Off", "", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                SERVICE_DISABLED, SERVICE_ERROR_NORMAL, test_service_image(""),
                                "", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    // A disabled start type blocks StartService with ERROR_SERVICE_DISABLED.
    EXPECT_FALSE(StartService(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);
    CloseServiceHandle(s);
}

TEST_F(ServicesTest, MissingProgramFailsToStart)
{
    SC_HANDLE s = CreateService(manager(), "Ghost", "", SERVICE_ALL_ACCESS,
                                SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                SERVICE_ERROR_NORMAL, "C:\\Program Files\\none\\ghost.exe", "",
                                nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    // The image path names no file, so the start fails with ERROR_FILE_NOT_FOUND and the state
    // stays STOPPED.
    EXPECT_FALSE(StartService(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(status_of(s).dwCurrentState, SERVICE_STOPPED);
    CloseServiceHandle(s);
}

TEST_F(ServicesTest, KernelDriverStartsWithoutAProcess)
{
    SC_HANDLE s = CreateService(manager(), "QVEPROT5", "", SERVICE_ALL_ACCESS,
                                SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                "system32\\DRIVERS\\QVEPROT5.SYS", "PNP_TDI", nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(StartService(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "no driver file yet";
    // The image path system32\DRIVERS\QVEPROT5.SYS resolves under drive_c/WINDOWS in the host
    // root, and the file is written with lower-case drivers and qveprot5.sys, so the lookup must
    // not depend on case.
    std::ofstream(root_ / "drive_c/WINDOWS/system32/drivers/qveprot5.sys") << "image";
    // With the file in place a driver goes straight to RUNNING with no process id, and a stop
    // returns STOPPED at once.
    ASSERT_TRUE(StartService(s, 0, nullptr)) << GetLastError();
    SERVICE_STATUS_PROCESS st = status_of(s);
    EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
    EXPECT_EQ(st.dwServiceType, SERVICE_KERNEL_DRIVER);
    EXPECT_EQ(st.dwProcessId, 0u);
    SERVICE_STATUS control{};
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &control));
    EXPECT_EQ(control.dwCurrentState, SERVICE_STOPPED);
    CloseServiceHandle(s);
}

// At the machine's start an automatic-start driver is loaded only when its file is in place.
TEST_F(ServicesTest, AnAutomaticDriverWhoseFileIsGoneIsNotLoadedAtStart)
{
    ASSERT_NE(manager(), nullptr);  // the machine, and its folders, are there
    const fs::path image = root_ / "drive_c/WINDOWS/system32/drivers/autodrv.sys";
    std::ofstream(image) << "image";
    ASSERT_TRUE(fs::exists(image));
    CloseServiceHandle(CreateService(manager(), "AutoDrv", "", SERVICE_ALL_ACCESS,
                                     SERVICE_KERNEL_DRIVER, SERVICE_AUTO_START,
                                     SERVICE_ERROR_NORMAL, "system32\\DRIVERS\\autodrv.sys", "",
                                     nullptr, nullptr, nullptr, nullptr));
    // Each pass restarts the daemon so the automatic start is made again: first with the image
    // present, giving RUNNING, then after removing it, giving STOPPED. The manager handle is
    // closed before the daemon stops, and manager() is called afresh afterwards.
    for (const bool in_place : {true, false}) {
        SCOPED_TRACE(in_place ? "file in place" : "file gone");
        if (!in_place)
            fs::remove(image);
        close_manager();
        stop_daemon();
        SC_HANDLE s = OpenService(manager(), "AutoDrv", SERVICE_QUERY_STATUS);
        ASSERT_NE(s, nullptr) << GetLastError();
        EXPECT_EQ(status_of(s).dwCurrentState,
                  static_cast<DWORD>(in_place ? SERVICE_RUNNING : SERVICE_STOPPED));
        CloseServiceHandle(s);
    }
}

TEST_F(ServicesTest, DatabaseLockHasOwnerAndAgeAndBlocksOthers)
{
    DWORD needed = 0;
    // With no buffer the call fails with ERROR_INSUFFICIENT_BUFFER; 256 bytes then serve for the
    // struct and its owner string.
    EXPECT_FALSE(QueryServiceLockStatus(manager(), nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(256);
    auto* status = reinterpret_cast<QUERY_SERVICE_LOCK_STATUS*>(buffer.data());
    ASSERT_TRUE(QueryServiceLockStatus(manager(), status, 256, &needed));
    EXPECT_EQ(status->fIsLocked, 0u);

    SC_LOCK lock = LockServiceDatabase(manager());
    ASSERT_NE(lock, nullptr) << GetLastError();
    // A second lock, even through the same manager handle, fails with
    // ERROR_SERVICE_DATABASE_LOCKED.
    EXPECT_EQ(LockServiceDatabase(manager()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DATABASE_LOCKED);
    ASSERT_TRUE(QueryServiceLockStatus(manager(), status, 256, &needed));
    EXPECT_EQ(status->fIsLocked, 1u);
    // While held, the status names the owner and an age below 5, since the lock was taken just
    // now.
    EXPECT_STREQ(status->lpLockOwner, ".\\User");
    EXPECT_LT(status->dwLockDuration, 5u);
    ASSERT_TRUE(UnlockServiceDatabase(lock));
    // A lock is good for one unlock; a second gives ERROR_INVALID_SERVICE_LOCK.
    EXPECT_FALSE(UnlockServiceDatabase(lock));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_LOCK);
    ASSERT_TRUE(QueryServiceLockStatus(manager(), status, 256, &needed));
    EXPECT_EQ(status->fIsLocked, 0u);
}

TEST_F(ServicesTest, LockOfAnotherProcessBlocksStartAndGoesWithIt)
{
    SC_HANDLE s = create_test_service("Locked");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child points its stdout at the pipe's write end and runs the test service in lock-holder
    // mode with argument 60000; _exit(127) runs only if execl fails.
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execl(orbx_testing::built("orbx-test-service"), orbx_testing::built("orbx-test-service"), "lock-holder", "60000", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent closes its write end first, so read returns 0 instead of blocking if the child
    // ends without writing; the zeroed buffer and one byte less to read keep the line terminated.
    char line[16] = {};
    ASSERT_GT(::read(out[0], line, sizeof line - 1), 0);
    ::close(out[0]);
    // Seeing "locked\n" means the other process holds the lock before StartService is tried.
    EXPECT_STREQ(line, "locked\n");
    EXPECT_FALSE(StartService(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DATABASE_LOCKED);

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The daemon notices the holder's connection close; the lock goes with it.
    SC_LOCK lock = nullptr;
    // The lock is released some time after the child dies, so locking is retried for up to 5 s;
    // the assignment inside the lambda keeps the handle for the unlock.
    ASSERT_TRUE(orbx_testing::eventually([&] { return (lock = LockServiceDatabase(manager())); },
                                         std::chrono::seconds(5)));
    UnlockServiceDatabase(lock);
    CloseServiceHandle(s);
}

TEST_F(ServicesTest, AccessListIsCheckedOnOpen)
{
    SC_HANDLE s = create_test_service("Guarded");
    ServiceSecurity security;
    // The access list a new service starts with must grant Administrators SERVICE_ALL_ACCESS.
    ASSERT_TRUE(QueryServiceObjectSecurity(s, DACL_SECURITY_INFORMATION, &security));
    bool admins = false;
    for (const auto& e : security.dacl)
        admins = admins || (e.trustee == "Administrators" && e.access_mask == SERVICE_ALL_ACCESS);
    EXPECT_TRUE(admins);

    ::setenv("ORBX_LIMITED_USER", "1", 1);
    // With ORBX_LIMITED_USER set, opening for start and stop, or the manager for all access, is
    // refused, while a status-only open still succeeds.
    EXPECT_EQ(OpenService(manager(), "Guarded", SERVICE_START | SERVICE_STOP), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SC_HANDLE reader = OpenService(manager(), "Guarded", SERVICE_QUERY_STATUS);
    EXPECT_NE(reader, nullptr);
    CloseServiceHandle(reader);
    EXPECT_EQ(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ::unsetenv("ORBX_LIMITED_USER");

    // The variable is unset while the list is changed; once "everyone" may start and stop, the
    // limited open succeeds.
    security.dacl.push_back({"everyone", SERVICE_START | SERVICE_STOP});
    ASSERT_TRUE(SetServiceObjectSecurity(s, DACL_SECURITY_INFORMATION, security))
        << GetLastError();
    ::setenv("ORBX_LIMITED_USER", "1", 1);
    SC_HANDLE starter = OpenService(manager(), "Guarded", SERVICE_START | SERVICE_STOP);
    EXPECT_NE(starter, nullptr) << GetLastError();
    CloseServiceHandle(starter);
    ::unsetenv("ORBX_LIMITED_USER");

    // A list whose only entry names "Nobody" is refused with ERROR_INVALID_PARAMETER, and a handle
    // holding only READ_CONTROL may not change the list.
    ServiceSecurity bad{{{"Nobody", SERVICE_START}}};
    EXPECT_FALSE(SetServiceObjectSecurity(s, DACL_SECURITY_INFORMATION, bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SC_HANDLE no_write = OpenService(manager(), "Guarded", READ_CONTROL);
    EXPECT_FALSE(SetServiceObjectSecurity(no_write, DACL_SECURITY_INFORMATION, security));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseServiceHandle(no_write);
    CloseServiceHandle(s);
}

TEST_F(ServicesTest, EntriesOutliveTheDaemon)
{
    CloseServiceHandle(create_test_service("Lasting"));
    close_manager();
    stop_daemon();
    // The entry was written before the daemon stopped, and once manager() is used again the
    // service is still known, as STOPPED.
    SC_HANDLE s = OpenService(manager(), "Lasting", SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
    ASSERT_NE(s, nullptr) << GetLastError();
    EXPECT_EQ(status_of(s).dwCurrentState, SERVICE_STOPPED);
    CloseServiceHandle(s);
}

TEST_F(ServicesTest, WirelessServiceRunsAtStartAndFollowsControlFlags)
{
    // WZCSVC is expected to be running without this test starting it.
    SC_HANDLE wzc = OpenService(manager(), "WZCSVC", SERVICE_ALL_ACCESS);
    ASSERT_NE(wzc, nullptr) << GetLastError();
    ASSERT_TRUE(wait_state(wzc, SERVICE_RUNNING));

    // Each call opens its own connection and reads from the daemon's status which adapters WZCSVC
    // manages.
    auto managed = [] {
        hostd::Connection c;
        hostd::StatusReply status;
        EXPECT_EQ(c.open(false), ERROR_SUCCESS);
        EXPECT_EQ(c.call(hostd::StatusRequest{}, status), ERROR_SUCCESS);
        return status.wzc_managed;
    };
    auto now = managed();
    ASSERT_EQ(now.size(), 1u) << "the plugged adapter is managed by default";
    const std::string id = now[0].instance_id;
    // Each managed adapter has a key named by its instance id, whose ControlFlags bit 0x8000 is
    // set by default.
    const std::string key = "SOFTWARE\\Microsoft\\WZCSVC\\Parameters\\Interfaces\\" + id;
    EXPECT_EQ(reg_dword(key, "ControlFlags") & 0x8000, 0x8000u);

    // Taking the adapter from the service: clear bit 15 and restart it, as the suite does.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    DWORD flags = reg_dword(key, "ControlFlags") & ~0x8000u;
    RegSetValueEx(k, "ControlFlags", REG_DWORD, reinterpret_cast<BYTE*>(&flags), sizeof flags);
    RegCloseKey(k);
    EXPECT_EQ(managed().size(), 1u) << "the flag counts from the service's next start";
    SERVICE_STATUS control{};
    ASSERT_TRUE(ControlService(wzc, SERVICE_CONTROL_STOP, &control)) << GetLastError();
    ASSERT_TRUE(wait_state(wzc, SERVICE_STOPPED));
    // Stopped, the service manages no adapter.
    EXPECT_TRUE(managed().empty());
    ASSERT_TRUE(StartService(wzc, 0, nullptr));
    ASSERT_TRUE(wait_state(wzc, SERVICE_RUNNING));
    // Restarted, it reads the cleared bit, so the adapter stays unmanaged.
    EXPECT_TRUE(managed().empty());
    CloseServiceHandle(wzc);
}

TEST_F(ServicesTest, EnumerationListsEveryEntry)
{
    // EnumServices must list the new entry with display name "Listed display" and state STOPPED,
    // alongside WZCSVC.
    CloseServiceHandle(create_test_service("Listed"));
    std::vector<ServiceListEntry> services;
    ASSERT_TRUE(EnumServices(manager(), &services));
    bool listed = false, wzc = false;
    for (const auto& s : services) {
        listed = listed || (s.name == "Listed" && s.display_name == "Listed display" &&
                            s.status.dwCurrentState == SERVICE_STOPPED);
        wzc = wzc || s.name == "WZCSVC";
    }
    EXPECT_TRUE(listed);
    EXPECT_TRUE(wzc);
}

}  // namespace
}  // namespace hostd_test
