// The commands of orbx-host. Each takes its arguments after the command word and returns the
// process exit code; each answers --help.
#pragma once

#include "tools/command.h"

namespace orbx_host {

using tools::Args;
using tools::wants_help;

int init_command(Args args);
int info_command(Args args);
int reg_command(Args args);
int start_command(Args args);
int stop_command(Args args);
int status_command(Args args);
int services_command(Args args);
int plug_command(Args args);
int unplug_command(Args args);
int suspend_command(Args args);
int resume_command(Args args);
int scenario_command(Args args);
int cert_command(Args args);

// The part of init that registers the protocol driver's service and installs the adapter.
int install_radio();

}  // namespace orbx_host
