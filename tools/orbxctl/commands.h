// The commands of orbxctl. Each takes its arguments after the command word and returns the
// process exit code; it throws UsageError for bad arguments and Failure when it cannot do its
// work (tools/orbxctl/cli.h). Help is answered before a command runs.
#pragma once

#include "cli.h"

namespace orbxctl {

int adapters_command(Args args);
int scan_command(Args args);
int status_command(Args args);
int stats_command(Args args);
int connect_command(Args args);
int disconnect_command(Args args);
int passphrase_command(Args args);
int oid_command(Args args);
int profile_command(Args args);

}  // namespace orbxctl
