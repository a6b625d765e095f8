// The vendor code's service helpers: make sure a service runs, lock the service database within
// a time limit, stop a service (killing its process when asked), kill processes by executable
// name. They log through the process-wide logger (facility: helperLogFacility()) and raise the
// error family of errors.h; every handle they open is closed on every way out.
//
// Time limits are milliseconds measured with the tick count.
#pragma once

#include "zelutils/service_handles.h"

#include "winhost/service.h"
#include "winhost/types.h"

#include <string_view>

namespace zelutils {

// Returns once the service runs or is starting; starts it when it is stopped and waits while it
// reports start pending. Raises win32_error ERROR_SERVICE_ALREADY_RUNNING for a service that is
// in another state (paused, or still stopping when the limit is up) and
// ERROR_SERVICE_REQUEST_TIMEOUT for one whose start does not progress or end in time.
void ensureServiceRunning(std::string_view serviceName, winhost::DWORD limitMs);

// Locks the database of the manager (opened with SC_MANAGER_LOCK), retrying in 250 ms steps
// while another holder has it. Raises std::runtime_error "Timeout while obtaining a lock on the
// Service Database" once the limit has passed since the first attempt.
ServiceLock lockServiceDatabase(winhost::SC_HANDLE manager, winhost::DWORD limitMs);

// Stops the service; a service that does not exist is left quietly. A service still not stopped
// when the limit is up raises win32_error ERROR_INVALID_SERVICE_CONTROL, unless force is given:
// then its process is killed (by process id, else by the executable name of its binary path).
void stopService(std::string_view serviceName, winhost::DWORD limitMs, bool force);

// Terminates every process (other than the calling one) whose executable file name equals that
// of `executableName`, ignoring case; whether any was terminated.
bool killProcesses(std::string_view executableName);

// Milliseconds between two tick counts, across a wrap of the count; a difference of 0 counts
// as 1 ms (so that a loop always advances).
winhost::DWORD tickDifference(winhost::DWORD from, winhost::DWORD to);

}  // namespace zelutils
