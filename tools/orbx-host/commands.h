// The commands of orbx-host. Each takes its arguments after the command word and returns the
// process exit code; each answers --help.
#pragma once

#include "tools/command.h"
#include "winhost/types.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// A setup tool (izelprot, SetupProbe, LinkGuide) beside this program, as the build and an
// installation put it, else on the PATH; empty when there is none.
std::filesystem::path find_setup_tool(const char* name);

enum class Output { shown, kept_unless_failed };

struct ToolRun {
    int code = -1;        // the tool's exit code; -1 when it did not end normally
    std::string output;   // what it wrote, when kept
};

// Runs a setup tool and waits for it, with its output on this program's terminal, or kept to be
// shown only when it fails (init prints nothing but the root's path).
std::optional<ToolRun> run_setup_tool(const char* name, const std::vector<std::string>& args,
                                      Output output);

// Setup's clean-up steps: SetupProbe with the switches of an installation; false (with the
// reason on standard error) when it fails.
bool run_setup_probe();

// The product values of a fresh installation, written unless the machine was set up already.
struct SetupWrite {
    winhost::DWORD error;  // ERROR_SUCCESS, or why the values could not be written
    bool fresh;            // the values were written now: the first run is ahead
};
SetupWrite write_fresh_install_values();

// Takes the installation's marks away (not the profiles), so that a new installation gets a
// first run again.
winhost::DWORD remove_installation_marks();

// Starts the connection wizard for the first run, detached, where a desktop can show it.
void start_first_run_wizard();

// The part of init that installs the protocol driver and the adapter.
int install_radio();

// Runs "izelprot install" unless the driver is counted in already; false (with the reason on
// standard error) when it fails.
bool install_protocol_driver();
// Loads the protocol driver (starts its service) unless it runs.
winhost::DWORD start_protocol_driver();

}  // namespace orbx_host
