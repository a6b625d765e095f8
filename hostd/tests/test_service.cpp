// A service program that misbehaves on purpose, chosen by its arguments (from ImagePath):
//   --slow-start=N     N start-pending reports (check point 1..N, wait hint 1000) 50 ms apart
//   --slow-stop=MS     stop pending for MS before stopping
//   --no-stop          never accepts the stop control
//   --hang-stop        accepts stop, reports stop pending, never stops
//   --pausable         accepts pause and continue
//   --crash-after=MS   runs, then dies of a signal
//   --exit-code=N      the service-specific exit code reported when it stops
//   --exit-at-once     ends with exit code 3 before connecting to the manager
// Not as a service:
//   lock-holder MS     locks the service database, prints "locked", holds it MS, unlocks
#include "winhost/error.h"
#include "winhost/service.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

using namespace winhost;

namespace {

struct Options {
    int slow_start = 0;
    int slow_stop_ms = 0;
    bool no_stop = false;
    bool hang_stop = false;
    bool pausable = false;
    int crash_after_ms = -1;
    DWORD exit_code = 0;
} options;

struct State {
    std::mutex lock;
    std::condition_variable changed;
    bool stop = false;
    DWORD current = SERVICE_START_PENDING;
    SERVICE_STATUS_HANDLE handle = nullptr;
} state;

DWORD accepted()
{
    DWORD a = 0;
    if (!options.no_stop)
        a |= SERVICE_ACCEPT_STOP;
    if (options.pausable)
        a |= SERVICE_ACCEPT_PAUSE_CONTINUE;
    return a;
}

void report(DWORD current, DWORD controls, DWORD check_point = 0, DWORD wait_hint = 0,
            DWORD exit_code = 0)
{
    state.current = current;
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS,
                     current,
                     controls,
                     exit_code ? ERROR_SERVICE_SPECIFIC_ERROR : ERROR_SUCCESS,
                     exit_code,
                     check_point,
                     wait_hint};
    SetServiceStatus(state.handle, &s);
}

DWORD handler(DWORD control, DWORD, void*, void*)
{
    switch (control) {
    case SERVICE_CONTROL_STOP: {
        report(SERVICE_STOP_PENDING, 0, 1, 2000);
        if (options.hang_stop)
            return ERROR_SUCCESS;
        std::lock_guard guard(state.lock);
        state.stop = true;
        state.changed.notify_all();
        return ERROR_SUCCESS;
    }
    case SERVICE_CONTROL_PAUSE:
        report(SERVICE_PAUSE_PENDING, accepted(), 1, 1000);
        report(SERVICE_PAUSED, accepted());
        return ERROR_SUCCESS;
    case SERVICE_CONTROL_CONTINUE:
        report(SERVICE_CONTINUE_PENDING, accepted(), 1, 1000);
        report(SERVICE_RUNNING, accepted());
        return ERROR_SUCCESS;
    case SERVICE_CONTROL_INTERROGATE:
        return ERROR_SUCCESS;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void service_main(DWORD argc, char** argv)
{
    state.handle = RegisterServiceCtrlHandlerEx(argc > 0 ? argv[0] : "", handler, nullptr);
    if (!state.handle)
        return;
    for (int i = 1; i <= options.slow_start; ++i) {
        report(SERVICE_START_PENDING, 0, static_cast<DWORD>(i), 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    report(SERVICE_RUNNING, accepted());
    if (options.crash_after_ms >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(options.crash_after_ms));
        std::raise(SIGKILL);
    }
    std::unique_lock guard(state.lock);
    state.changed.wait(guard, [] { return state.stop; });
    guard.unlock();
    if (options.slow_stop_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(options.slow_stop_ms));
    report(SERVICE_STOPPED, 0, 0, 0, options.exit_code);
}

int number(std::string_view text)
{
    return std::atoi(std::string(text).c_str());
}

int hold_lock(int ms)
{
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return 1;
    SC_LOCK lock = LockServiceDatabase(manager);
    if (!lock)
        return 1;
    std::puts("locked");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    UnlockServiceDatabase(lock);
    CloseServiceHandle(manager);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "lock-holder")
        return hold_lock(number(argv[2]));
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        auto value = [&](std::string_view prefix) { return a.substr(prefix.size()); };
        if (a.starts_with("--slow-start="))
            options.slow_start = number(value("--slow-start="));
        else if (a.starts_with("--slow-stop="))
            options.slow_stop_ms = number(value("--slow-stop="));
        else if (a == "--no-stop")
            options.no_stop = true;
        else if (a == "--hang-stop")
            options.hang_stop = true;
        else if (a == "--pausable")
            options.pausable = true;
        else if (a.starts_with("--crash-after="))
            options.crash_after_ms = number(value("--crash-after="));
        else if (a == "--exit-at-once")
            return 3;
        else if (a.starts_with("--exit-code="))
            options.exit_code = static_cast<DWORD>(number(value("--exit-code=")));
    }
    const SERVICE_TABLE_ENTRY table[] = {{"TestService", service_main}, {nullptr, nullptr}};
    const BOOL ok = StartServiceCtrlDispatcher(table);
    // The main thread of a service that never stops may still wait; end without destructors.
    std::fflush(nullptr);
    std::_Exit(ok ? 0 : 1);
}
