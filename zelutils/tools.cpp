/*
 * Controls services and processes through the winhost service manager calls. ensureServiceRunning
 * starts a stopped service and waits out its start; stopService sends stop requests until the
 * service reports stopped; lockServiceDatabase retries the database lock until a time limit;
 * killProcesses ends every other process whose executable name matches. Time limits are kept with
 * Elapsed, which sums tickDifference steps so that a wrap of the tick count does not break them.
 * When stopService runs out of time with force set, killService first terminates the PID the
 * service reports, then falls back to killProcesses on the executable parsed from the binary path.
 * Windows failures are raised as win32_error, while a lock timeout and an unparsable path throw
 * std::runtime_error.
 */
#include "zelutils/tools.h"

#include "zelutils/errors.h"
#include "zelutils/handles.h"
#include "zelutils/logger.h"
#include "zelutils/winutils.h"

#include "winhost/clock.h"
#include "winhost/error.h"
#include "winhost/files.h"
#include "winhost/handles.h"
#include "winhost/process.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelutils {

using namespace winhost;

namespace {

// Poll intervals in milliseconds. stopService sleeps stopPollMs between checks,
// ensureServiceRunning waits stopPendingPollMs while an earlier stop drains, and
// lockServiceDatabase sleeps at most lockPollMs per retry.
constexpr DWORD stopPollMs = 250;
constexpr DWORD stopPendingPollMs = 50;
constexpr DWORD lockPollMs = 250;

// The facility is read again at every call, so a change made through setHelperLogFacility affects
// the next log line.
#define TOOL_LOG(severity, ...) ZEL_LOG(helperLogFacility(), ZelLogSeverity::severity, __VA_ARGS__)

// Elapsed milliseconds, added up from tick differences.
class Elapsed {
public:
    // Counting starts from the tick at construction, and total_ moves only when update() is
    // called.
    Elapsed() : last_(GetTickCount()) {}
    DWORD update()
    {
        const DWORD now = GetTickCount();
        // Each step goes through tickDifference, so a wrap between calls is still counted. For
        // example, last_ 0xFFFFFF00 and now 0x40 add 0x140 ms, and a call within the same tick
        // adds 1, so the total always grows.
        total_ += tickDifference(last_, now);
        last_ = now;
        return total_;
    }
    // Does not read the clock; this is the total as of the last update().
    DWORD total() const { return total_; }

private:
    DWORD last_;
    DWORD total_ = 0;
};

SERVICE_STATUS_PROCESS queryStatus(SC_HANDLE service)
{
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    // The status block has a fixed size, so one call is enough; a failure is raised with the last
    // error.
    check(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                               sizeof status, &needed));
    return status;
}

ServiceHandle openManager(DWORD access)
{
    // A null handle from OpenSCManager is raised with the last error, so callers always receive an
    // open manager.
    ServiceHandle manager(OpenSCManager(nullptr, nullptr, access));
    if (!manager)
        raiseWindowsError();
    return manager;
}

// The debug privilege lets a Windows administrator open any process; this host has no
// privileges, and a process of the same user can be killed without one.
void enableDebugPrivilege() {}

// The file-name part of a Windows or native path.
std::string_view fileNamePart(std::string_view path)
{
    // Either separator counts, so Windows and native paths both work. For example, "C:\dir\a.exe"
    // gives "a.exe", and a path with no separator is returned whole.
    const auto slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The executable named by the service's binary path ("Parse error" when it names none).
std::string executableOfService(SC_HANDLE service)
{
    DWORD needed = 0;
    // The first call only asks for the size; ERROR_INSUFFICIENT_BUFFER is the expected failure,
    // and any other error is raised.
    if (!QueryServiceConfig(service, nullptr, 0, &needed) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        raiseWindowsError();
    // The buffer is at least one struct long, so config points at a whole QUERY_SERVICE_CONFIG
    // even if needed comes back smaller.
    std::vector<BYTE> buffer(std::max<DWORD>(needed, sizeof(QUERY_SERVICE_CONFIG)));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIG*>(buffer.data());
    check(QueryServiceConfig(service, config, static_cast<DWORD>(buffer.size()), &needed));
    // Matches an optional opening quote, an optional drive letter and colon, then a run of
    // characters other than < > " / | :. A quoted path therefore stops at its closing quote. An
    // unquoted path keeps its spaces and arguments, which the cut at ".exe" below removes.
    static const boost::regex pattern("^\"?(([a-z]:)?[^<>\"/|:]+)", boost::regex::icase);
    boost::cmatch match;
    // A null binary path is searched as an empty string, which the pattern cannot match, so it
    // ends as "Parse error".
    const char* path = config->lpBinaryPathName ? config->lpBinaryPathName : "";
    if (!boost::regex_search(path, match, pattern))
        throw std::runtime_error("Parse error");
    const std::string captured = match[1].str();
    // The lowered copy is used only to find ".exe" case-insensitively. The returned name keeps the
    // case of captured. For example, "\"C:\Prog Files\Svc.EXE\" -k" captures C:\Prog Files\Svc.EXE
    // and yields "Svc.EXE".
    std::string lower = captured;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto exe = lower.find(".exe");
    if (exe == std::string::npos)
        throw std::runtime_error("Parse error");
    return std::string(fileNamePart(captured.substr(0, exe + 4)));
}

void killService(SC_HANDLE service)
{
    TOOL_LOG(Warn, "The Service failed to shutdown in a timely manner, and the 'force' flag was "
                   "given; attempting to forcibly kill the process.");
    enableDebugPrivilege();
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                             sizeof status, &needed)) {
        TOOL_LOG(Info, "QueryServiceStatusEx returns a PID of %d; now attempting to use that.",
                 static_cast<int>(status.dwProcessId));
        // Only terminate access is requested. A failed open or a failed TerminateProcess both fall
        // through to the name-based attempt.
        KernelHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, status.dwProcessId));
        if (process && TerminateProcess(process.get(), 1)) {
            TOOL_LOG(Warn, "The Service was forcibly terminated.");
            return;
        }
    }
    TOOL_LOG(Warn, "Failed to kill the prcess; now attempting to work from the Service binary "
                   "name.");
    if (killProcesses(executableOfService(service))) {
        TOOL_LOG(Warn, "The Service was forcibly terminated.");
        return;
    }
    TOOL_LOG(Error, "The Service was NOT forcibly terminated.");
    raiseWindowsError(ERROR_INVALID_SERVICE_CONTROL);
}

}  // namespace

DWORD tickDifference(DWORD from, DWORD to)
{
    const DWORD difference = to - from;  // unsigned: right across a wrap of the count
    return difference == 0 ? 1 : difference;
}

void ensureServiceRunning(std::string_view serviceName, DWORD limitMs)
{
    const std::string name(serviceName);
    TOOL_LOG(Info, "Checking that the %s Service is running.", name.c_str());
    // Created before the service manager is opened, so limitMs also covers the time spent opening
    // and querying.
    Elapsed elapsed;
    ServiceHandle manager = openManager(SC_MANAGER_ALL_ACCESS);
    ServiceHandle service(OpenService(manager.get(), name, SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service)
        raiseWindowsError();

    SERVICE_STATUS_PROCESS status = queryStatus(service.get());
    if (status.dwCurrentState == SERVICE_START_PENDING ||
        status.dwCurrentState == SERVICE_RUNNING) {
        TOOL_LOG(Info, "The %s Service appears to be running.", name.c_str());
        return;
    }
    if (status.dwCurrentState == SERVICE_STOP_PENDING) {
        while (status.dwCurrentState != SERVICE_STOPPED) {
            // A stop that is still pending after limitMs is raised as
            // ERROR_SERVICE_ALREADY_RUNNING, the same code as for a state the function cannot
            // start from.
            if (elapsed.update() > limitMs)
                raiseWindowsError(ERROR_SERVICE_ALREADY_RUNNING);
            TOOL_LOG(Debug, "The %s Service reportsthat a stop is pending; sleeping...",
                     name.c_str());
            Sleep(stopPendingPollMs);
            status = queryStatus(service.get());
        }
    }
    if (status.dwCurrentState != SERVICE_STOPPED)
        raiseWindowsError(ERROR_SERVICE_ALREADY_RUNNING);

    TOOL_LOG(Debug, "QueryServiceStatusEx returns 0x%08x; calling StartService.",
             status.dwCurrentState);
    check(StartService(service.get(), 0, nullptr));
    status = queryStatus(service.get());
    DWORD checkPoint = status.dwCheckPoint;
    DWORD checkPointTick = GetTickCount();
    while (status.dwCurrentState == SERVICE_START_PENDING) {
        // Waits a tenth of the service's wait hint, kept between 1 and 10 seconds. A hint of 30000
        // waits 3000 ms, a hint of 0 waits 1000, and a hint of 200000 waits 10000.
        const DWORD wait = std::clamp<DWORD>(status.dwWaitHint / 10, 1000, 10000);
        Sleep(wait);
        status = queryStatus(service.get());
        // A rising checkpoint shows progress and restarts the wait-hint window. Without progress
        // for longer than the hint, a service not yet running is timed out; limitMs caps the whole
        // wait regardless of progress.
        if (status.dwCheckPoint > checkPoint) {
            checkPoint = status.dwCheckPoint;
            checkPointTick = GetTickCount();
        } else if (tickDifference(checkPointTick, GetTickCount()) > status.dwWaitHint &&
                   status.dwCurrentState != SERVICE_RUNNING) {
            raiseWindowsError(ERROR_SERVICE_REQUEST_TIMEOUT);
        }
        if (elapsed.update() > limitMs)
            raiseWindowsError(ERROR_SERVICE_REQUEST_TIMEOUT);
    }
}

ServiceLock lockServiceDatabase(SC_HANDLE manager, DWORD limitMs)
{
    const DWORD first = GetTickCount();
    for (;;) {
        ServiceLock lock(LockServiceDatabase(manager));
        if (lock)
            return lock;
        if (GetLastError() != ERROR_SERVICE_DATABASE_LOCKED)
            raiseWindowsError();

        DWORD needed = 0;
        // The same two-call pattern as executableOfService: ask for the size, then read the lock
        // status into a buffer at least one struct long.
        if (!QueryServiceLockStatus(manager, nullptr, 0, &needed) &&
            GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            raiseWindowsError();
        std::vector<BYTE> buffer(std::max<DWORD>(needed, sizeof(QUERY_SERVICE_LOCK_STATUS)));
        auto* status = reinterpret_cast<QUERY_SERVICE_LOCK_STATUS*>(buffer.data());
        check(QueryServiceLockStatus(manager, status, static_cast<DWORD>(buffer.size()),
                                     &needed));
        if (status->fIsLocked) {
            TOOL_LOG(Info, "The Service Database has been locked by %s for %d seconds.",
                     status->lpLockOwner ? status->lpLockOwner : "",
                     static_cast<int>(status->dwLockDuration));
        } else {
            // The lock was released between the two calls, so locking is retried at once instead
            // of after a sleep.
            TOOL_LOG(Info, "The Service Database is no longer locked.");
            lock.reset(LockServiceDatabase(manager));
            if (lock)
                return lock;
        }

        // Raw unsigned subtraction, which stays right across a wrap. With limitMs 1000 and 900
        // passed, the sleep is 100 ms, and the check below then throws. With limitMs 0 there is no
        // sleep, and the function throws after the first failed try.
        const DWORD passed = GetTickCount() - first;
        if (passed < limitMs) {
            // Sleep in 250 ms steps; the last step is cut to what remains of the limit, so the
            // final stretch is waited out rather than polled in a busy loop.
            Sleep(std::min(lockPollMs, limitMs - passed));
        }
        if (GetTickCount() - first >= limitMs)
            throw std::runtime_error("Timeout while obtaining a lock on the Service Database");
    }
}

void stopService(std::string_view serviceName, DWORD limitMs, bool force)
{
    const std::string name(serviceName);
    TOOL_LOG(Debug, "Stopping the %s service...", name.c_str());
    ServiceHandle manager = openManager(SC_MANAGER_CONNECT);
    ServiceHandle service(OpenService(manager.get(), name, SERVICE_ALL_ACCESS));
    if (!service) {
        if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
            TOOL_LOG(Debug, "The service does not appear to exist, and hence is not running.");
            return;
        }
        raiseWindowsError();
    }
    TOOL_LOG(Debug, "The %s service appears to exist; querying it's status.", name.c_str());
    SERVICE_STATUS_PROCESS status = queryStatus(service.get());
    // Started after the first status query, so the limit counts from there.
    Elapsed elapsed;
    while (status.dwCurrentState != SERVICE_STOPPED) {
        // total() reflects the last update(), which comes at the end of each pass, so the first
        // pass always runs. After killService succeeds, the loop ends without querying the status
        // again.
        if (elapsed.total() > limitMs) {
            if (!force)
                raiseWindowsError(ERROR_INVALID_SERVICE_CONTROL);
            killService(service.get());
            break;
        }
        TOOL_LOG(Debug, "QueryServiceStatusEx returns 0x%08x.", status.dwCurrentState);
        if (status.dwCurrentState == SERVICE_STOP_PENDING) {
            TOOL_LOG(Debug, "The service reports that a STOP is pending.  Sleeping...");
            Sleep(stopPollMs);
        } else if (!(status.dwControlsAccepted & SERVICE_ACCEPT_STOP)) {
            TOOL_LOG(Debug,
                     "%s reports that it cannot accept a SERVICE_CONTROL_STOP at this time. "
                     "Sleeping...",
                     name.c_str());
            Sleep(stopPollMs);
        } else {
            TOOL_LOG(Debug, "Issuing a SERVICE_CONTROL_STOP to %s.", name.c_str());
            SERVICE_STATUS stopped{};
            check(ControlService(service.get(), SERVICE_CONTROL_STOP, &stopped));
        }
        status = queryStatus(service.get());
        elapsed.update();
    }
    TOOL_LOG(Debug, "Stopping the %s service...done.", name.c_str());
}

bool killProcesses(std::string_view executableName)
{
    enableDebugPrivilege();
    KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        raiseWindowsError();
    const std::string_view wanted = fileNamePart(executableName);
    const DWORD self = GetCurrentProcessId();
    bool terminated = false;
    PROCESSENTRY32 entry{};
    // dwSize must be set before Process32First accepts the entry.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry)) {
        TOOL_LOG(Debug, "killProcess is considering '%s'...", entry.szExeFile);
        if (entry.th32ProcessID == self || !ansi_iequals(fileNamePart(entry.szExeFile), wanted))
            continue;
        TOOL_LOG(Warn, "killProcess is about to terminate '%s'.", entry.szExeFile);
        KernelHandle process(OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.th32ProcessID));
        if (process && TerminateProcess(process.get(), 1)) {
            TOOL_LOG(Warn, "'%s' was successfully terminated.", entry.szExeFile);
            terminated = true;
        } else {
            TOOL_LOG(Error, "When attempting to terminate '%s', killProcess got 0x%08x!",
                     entry.szExeFile, GetLastError());
        }
    }
    return terminated;
}

}  // namespace zelutils
