// Power events of the simulated machine: a program registers and then receives the broadcasts
// (as WM_POWERBROADCAST wParam values) that `orbx-host suspend` and `orbx-host resume` drive.
// Errors of an unreachable daemon: see winhost/hostd_client.h.
#pragma once

#include "winhost/hostd_client.h"
#include "winhost/types.h"

namespace winhost {

constexpr DWORD WM_POWERBROADCAST = 0x0218;
constexpr DWORD PBT_APMQUERYSUSPEND = 0x0;
constexpr DWORD PBT_APMSUSPEND = 0x4;
constexpr DWORD PBT_APMRESUMESUSPEND = 0x7;

// A registration for power broadcasts, on a connection of its own; it ends with the object.
// Broadcasts sent after register_for_events and not yet taken are queued (up to 64).
class PowerNotification {
public:
    // Registers with the machine, starting orbx-hostd when nobody answers and `start_machine`.
    DWORD register_for_events(bool start_machine = true);
    // ERROR_SUCCESS with the PBT_* event, WAIT_TIMEOUT, or a connection error.
    DWORD wait(DWORD timeout_ms, DWORD* event);

private:
    hostd::Connection connection_;
};

// Suspends the machine: broadcasts PBT_APMQUERYSUSPEND, then PBT_APMSUSPEND. Resumes it:
// broadcasts PBT_APMRESUMESUSPEND. listeners (optional) receives how many programs were told.
// ERROR_INVALID_FUNCTION when the machine is already suspended (or, for resume, running).
DWORD suspend_machine(DWORD* listeners);
DWORD resume_machine(DWORD* listeners);

}  // namespace winhost
