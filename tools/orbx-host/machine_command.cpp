// orbx-host start, stop, status, services, plug, unplug, suspend and resume: the simulated
// machine (orbx-hostd) of the host root.
#include "commands.h"
#include "next_steps.h"

#include "tools/machine_watch.h"

#include "winhost/devices.h"
#include "winhost/error.h"
#include "winhost/hostd_client.h"
#include "winhost/power.h"
#include "winhost/service.h"
#include "winhost/simulation.h"
#include "winhost/text.h"

#include <cstdio>
#include <string>

namespace orbx_host {

using namespace winhost;
namespace proto = winhost::hostd;

// Shared with the other orbx-host command files, and it always returns exit code 1 after printing
// the message. Calls fail with these three pipe and handle errors when the daemon connection is
// lost. For them, check_machine_during first reports what became of the machine, naming the
// command in quotes, e.g. "'status' command".
int report(const char* command, DWORD error)
{
    // Calls that lose the daemon fail with these; say what became of the machine instead.
    if (error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_INVALID_HANDLE ||
        error == ERROR_BROKEN_PIPE)
        tools::check_machine_during("'" + std::string(command) + "' command");
    std::fprintf(stderr, "orbx-host %s: %s\n", command, tools::windows_error_text(error).c_str());
    return 1;
}

namespace {

// Prints the usage text to stdout and returns true when the arguments ask for help; every caller
// then returns 0 without running the command.
bool help(Args args, const char* text)
{
    if (!wants_help(args))
        return false;
    std::fputs(text, stdout);
    return true;
}

// Gives the exit code for a command that takes no arguments: 0 when there are none, so the
// caller's `if (int e = ...)` goes on, else 2 after a message on stderr.
int no_arguments(const char* command, Args args)
{
    if (args.empty())
        return 0;
    std::fprintf(stderr, "orbx-host %s: takes no arguments (see --help)\n", command);
    return 2;
}

// Waits until the process is gone (it is not our child, so a pidfd tells).
const char* state_name(DWORD state)
{
    // Maps a service's current state to the word in the STATE column of the services listing; any
    // value outside these seven shows as "?".
    switch (state) {
    case SERVICE_STOPPED:
        return "stopped";
    case SERVICE_START_PENDING:
        return "start pending";
    case SERVICE_STOP_PENDING:
        return "stop pending";
    case SERVICE_RUNNING:
        return "running";
    case SERVICE_CONTINUE_PENDING:
        return "continue pending";
    case SERVICE_PAUSE_PENDING:
        return "pause pending";
    case SERVICE_PAUSED:
        return "paused";
    default:
        return "?";
    }
}

void print_device(const DeviceNode& d)
{
    // Prints two lines per device: the device number padded to three columns with the instance id,
    // then the description, driver key and presence. Disabled is shown in place of started, so a
    // present, disabled device reads "plugged in, disabled".
    std::printf("  %-3u %s\n      %s, driver %s, %s%s\n", d.devinst, d.instance_id.c_str(),
                d.description.c_str(), d.driver_key.c_str(),
                d.present ? "plugged in" : "unplugged",
                d.disabled ? ", disabled" : (d.started ? ", started" : ""));
}

int service_control(const std::string& verb, std::string_view name)
{
    // Connect rights are enough on the manager; the service itself is opened with both start and
    // stop rights, so one handle serves either verb.
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return report("services", GetLastError());
    SC_HANDLE service = OpenService(manager, name, SERVICE_START | SERVICE_STOP);
    // error keeps the first failure, from OpenService or from the start or stop call; both handles
    // are closed before it is reported, giving exit code 1, or 0 when nothing failed.
    DWORD error = service ? ERROR_SUCCESS : GetLastError();
    if (service) {
        SERVICE_STATUS status{};
        // Any verb other than "start" sends the stop control; services_command only ever passes
        // "start" or "stop".
        BOOL ok = verb == "start" ? StartService(service, 0, nullptr)
                                  : ControlService(service, SERVICE_CONTROL_STOP, &status);
        if (!ok)
            error = GetLastError();
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return error ? report("services", error) : 0;
}

}  // namespace

int start_command(Args args)
{
    if (help(args, "Usage: orbx-host start\n"
                   "Starts orbx-hostd, the simulated machine of the host root, unless it runs\n"
                   "already, and prints its process id. Programs start it on demand too.\n"))
        return 0;
    if (int e = no_arguments("start", args))
        return e;
    proto::Connection connection;
    // With true, as the usage text says, the daemon is started when it is not running; any
    // connection error is reported with exit code 1.
    if (DWORD e = connection.open(true))
        return report("start", e);
    std::printf("orbx-hostd running (pid %u)\n", connection.daemon_pid());
    // tell_first_steps prints only when stdout is a terminal, so a script reading the pid line
    // sees nothing more.
    tell_first_steps();
    return 0;
}

int stop_command(Args args)
{
    if (help(args, "Usage: orbx-host stop\n"
                   "Stops orbx-hostd: its service processes end, the adapters' state is kept in\n"
                   "the registry. Waits until the daemon is gone.\n"))
        return 0;
    if (int e = no_arguments("stop", args))
        return e;
    unsigned pid = 0;
    if (DWORD e = stop_machine(&pid))
        return report("stop", e);
    // stop_machine leaves pid at 0 when no daemon was running; that is not an error and exits 0.
    if (pid == 0) {
        std::puts("orbx-hostd is not running");
        return 0;
    }
    std::printf("orbx-hostd stopped (pid %u)\n", pid);
    return 0;
}

int status_command(Args args)
{
    if (help(args, "Usage: orbx-host status\n"
                   "Shows whether orbx-hostd runs, and then its services, devices, power state\n"
                   "and which adapters the wireless service (WZCSVC) manages. Exit code 3 when\n"
                   "the daemon is not running.\n"))
        return 0;
    if (int e = no_arguments("status", args))
        return e;
    proto::Connection connection;
    // Connects without starting the daemon: any failure here is read as "not running" and gives
    // the documented exit code 3 instead of a reported error.
    if (connection.open(false)) {
        std::puts("orbx-hostd: not running");
        return 3;
    }
    proto::StatusReply s;
    if (DWORD e = connection.call(proto::StatusRequest{}, s))
        return report("status", e);
    // Uptime is printed in whole seconds, truncated: 61999 ms shows as 61 s.
    std::printf("orbx-hostd: running (pid %u, up %llu s, %u connections)\n", s.daemon_pid,
                static_cast<unsigned long long>(s.uptime_ms / 1000), s.connections);
    std::printf("services running: %u\n", s.services_running);
    std::printf("power: %s, %u programs registered\n", s.suspended ? "suspended" : "on",
                s.power_listeners);
    std::printf("wireless service (WZCSVC): %s\n", s.wzc_running ? "running" : "stopped");
    for (const proto::ManagedInterface& i : s.wzc_managed)
        std::printf("  manages %s (ControlFlags 0x%08x)\n", i.instance_id.c_str(),
                    i.control_flags);
    // Commands invoked on the adapters' connections (the wireless dialog opened from a program).
    std::printf("network connections: %s\n",
                s.shell_invocations.empty() ? "no command invoked" : "commands invoked");
    // The invoked item is passed through printable_text so text it holds cannot act as terminal
    // controls.
    for (const proto::ShellInvocation& i : s.shell_invocations)
        std::printf("  command %u on %s by process %u\n", i.command,
                    printable_text(i.item).c_str(), i.pid);
    std::vector<DeviceNode> devices;
    // Devices are listed after the daemon's lines are printed, so a failure here still exits 1
    // with a partial status on stdout.
    if (DWORD e = enumerate_devices(&devices, false))
        return report("status", e);
    std::printf("devices:\n");
    for (const DeviceNode& d : devices)
        print_device(d);
    return 0;
}

int services_command(Args args)
{
    if (help(args, "Usage: orbx-host services [start NAME | stop NAME]\n"
                   "Lists the installed services with their state and process, or starts or\n"
                   "stops one.\n"))
        return 0;
    // "start NAME" and "stop NAME" are matched before the no-arguments rule, so any other argument
    // list, including "start" without a name, gets exit code 2.
    if (args.size() == 2 && (args[0] == "start" || args[0] == "stop"))
        return service_control(std::string(args[0]), args[1]);
    if (int e = no_arguments("services", args))
        return e;
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    if (!manager)
        return report("services", GetLastError());
    std::vector<ServiceListEntry> services;
    const BOOL ok = EnumServices(manager, &services);
    // The error is read before CloseServiceHandle, which can change the thread's last error.
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    CloseServiceHandle(manager);
    if (!ok)
        return report("services", error);
    std::printf("%-16s %-16s %-8s %s\n", "NAME", "STATE", "PID", "DISPLAY NAME");
    for (const ServiceListEntry& s : services) {
        // A process id of 0 shows as "-" in the PID column.
        std::string pid = s.status.dwProcessId ? std::to_string(s.status.dwProcessId) : "-";
        std::printf("%-16s %-16s %-8s %s\n", s.name.c_str(), state_name(s.status.dwCurrentState),
                    pid.c_str(), s.display_name.c_str());
    }
    return 0;
}

namespace {

int plug_or_unplug(const char* command, Args args, bool plug)
{
    // At most one argument, the instance id. Without one, an empty id is passed, which the usage
    // texts describe as the machine's first adapter.
    if (args.size() > 1) {
        std::fprintf(stderr, "orbx-host %s: takes at most an instance id (see --help)\n", command);
        return 2;
    }
    DeviceNode node;
    const std::string_view id = args.empty() ? std::string_view() : args[0];
    if (DWORD e = plug ? plug_device(id, &node) : unplug_device(id, &node))
        return report(command, e);
    // On success the device is printed as plug_device or unplug_device left it, in the status
    // listing's format.
    print_device(node);
    return 0;
}

}  // namespace

int plug_command(Args args)
{
    if (help(args, "Usage: orbx-host plug [INSTANCE-ID]\n"
                   "Plugs the USB adapter in (by default the machine's first). The first plug-in\n"
                   "installs it, writing its network class key.\n"))
        return 0;
    return plug_or_unplug("plug", args, true);
}

int unplug_command(Args args)
{
    if (help(args, "Usage: orbx-host unplug [INSTANCE-ID]\n"
                   "Unplugs the USB adapter (by default the machine's first). Its class key stays,\n"
                   "as on Windows.\n"))
        return 0;
    return plug_or_unplug("unplug", args, false);
}

int suspend_command(Args args)
{
    if (help(args, "Usage: orbx-host suspend\n"
                   "Suspends the machine: programs registered for power events get the suspend\n"
                   "query (PBT_APMQUERYSUSPEND) and then the suspend (PBT_APMSUSPEND).\n"))
        return 0;
    if (int e = no_arguments("suspend", args))
        return e;
    DWORD listeners = 0;
    if (DWORD e = suspend_machine(&listeners)) {
        // suspend_machine's ERROR_INVALID_FUNCTION is taken to mean "already suspended" and gets
        // its own message, still with exit code 1; other errors go through report.
        if (e == ERROR_INVALID_FUNCTION) {
            std::fputs("orbx-host suspend: the machine is suspended already\n", stderr);
            return 1;
        }
        return report("suspend", e);
    }
    // listeners is the number of programs told, filled in by suspend_machine.
    std::printf("suspended; %u programs told\n", listeners);
    return 0;
}

int resume_command(Args args)
{
    if (help(args, "Usage: orbx-host resume\n"
                   "Resumes the suspended machine: programs registered for power events get the\n"
                   "resume (PBT_APMRESUMESUSPEND).\n"))
        return 0;
    if (int e = no_arguments("resume", args))
        return e;
    DWORD listeners = 0;
    if (DWORD e = resume_machine(&listeners)) {
        // Likewise, resume_machine's ERROR_INVALID_FUNCTION is taken to mean the machine was not
        // suspended.
        if (e == ERROR_INVALID_FUNCTION) {
            std::fputs("orbx-host resume: the machine is not suspended\n", stderr);
            return 1;
        }
        return report("resume", e);
    }
    std::printf("resumed; %u programs told\n", listeners);
    return 0;
}

}  // namespace orbx_host
