/*
 * Runs a minimal service through the service control manager API. run_service_host hands the
 * dispatcher a one-entry table, and service_main registers the handler, reports running, and then
 * blocks on a condition variable until a stop or shutdown control arrives, after which it reports
 * stopped. The control handler and service_main share one global state object, guarded by its
 * mutex.
 */
#include "service_host.h"

#include "winhost/error.h"
#include "winhost/service.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace hostd {

using namespace winhost;

namespace {

struct HostState {
    std::mutex lock;
    std::condition_variable stop;
    bool stopping = false;
    SERVICE_STATUS_HANDLE handle = nullptr;
};

HostState state;

void report(DWORD current, DWORD accepted)
{
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, current, accepted, 0, 0, 0, 0};
    SetServiceStatus(state.handle, &s);
}

DWORD handler(DWORD control, DWORD, void*, void*)
{
    // Interrogate succeeds without sending a status report; any control other than stop or
    // shutdown is refused.
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN)
        return control == SERVICE_CONTROL_INTERROGATE ? ERROR_SUCCESS : ERROR_CALL_NOT_IMPLEMENTED;
    report(SERVICE_STOP_PENDING, 0);
    std::lock_guard guard(state.lock);
    state.stopping = true;
    state.stop.notify_all();
    return ERROR_SUCCESS;
}

void service_main(DWORD argc, char** argv)
{
    state.handle = RegisterServiceCtrlHandlerEx(argc > 0 ? argv[0] : "", handler, nullptr);
    if (!state.handle)
        return;
    report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    std::unique_lock guard(state.lock);
    // The predicate covers spurious wakeups and a stop that arrived before the wait began.
    state.stop.wait(guard, [] { return state.stopping; });
    guard.unlock();
    report(SERVICE_STOPPED, 0);
}

}  // namespace

int run_service_host(const std::string& name)
{
    const SERVICE_TABLE_ENTRY table[] = {{name.c_str(), service_main}, {nullptr, nullptr}};
    const BOOL ok = StartServiceCtrlDispatcher(table);
    // The exit code is 0 when the dispatcher returned normally and 1 when it could not be started.
    if (!ok)
        std::fprintf(stderr, "orbx-hostd --service-host %s: error %u\n", name.c_str(),
                     GetLastError());
    // The service's main thread may still wait on its state; end without running destructors
    // under it.
    std::fflush(nullptr);
    std::_Exit(ok ? 0 : 1);
}

}  // namespace hostd
