// A connection to the simulated machine that a command keeps idle for its whole life: when the
// daemon goes, it closes, which tells a machine that stopped or restarted under the command from
// a call that failed for its own reasons.
#pragma once

#include "winhost/hostd_client.h"

#include <string_view>

namespace tools {

winhost::hostd::Connection& machine_watch();

// Opens the watch on a machine that runs already (none is started); false when none answers.
bool watch_running_machine();

// Whether the watched machine has gone since the watch was opened.
bool machine_gone();

// Throws Failure when the watched machine went during `what` ("the simulated machine restarted
// during the connect; try again", or that it stopped); returns when it did not.
void check_machine_during(std::string_view what);

}  // namespace tools
