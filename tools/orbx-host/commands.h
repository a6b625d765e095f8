// The commands of orbx-host. Each takes its arguments after the command word and returns the
// process exit code; each answers --help.
#pragma once

#include "tools/command.h"
#include "winhost/types.h"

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

int uninstall_command(Args args);
int repair_command(Args args);

// Prints "orbx-host COMMAND: " and the error on standard error; returns exit code 1. An error
// that came of the machine going during the command is told as that, not by its code.
int report(const char* command, winhost::DWORD error);

// The part of init that installs the protocol driver and the adapter.
int install_radio();

// Runs "izelprot install" unless the driver is counted in already; false (with the reason on
// standard error) when it fails.
bool install_protocol_driver();
// Loads the protocol driver (starts its service) unless it runs.
winhost::DWORD start_protocol_driver();

}  // namespace orbx_host
