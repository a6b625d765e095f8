// orbx-host: sets up and inspects the simulated Windows machine (the host root).
#include "commands.h"

#include "tools/command.h"
#include "tools/machine_watch.h"
#include "winhost/host.h"

#include <filesystem>
#include <string_view>

namespace {

// Top-level usage handed to run_program. Its command list mirrors the commands table below, so a
// new command needs an entry in both.
constexpr std::string_view usage =
    "Usage: orbx-host COMMAND [ARGUMENTS]\n"
    "Sets up and inspects the simulated Windows machine in the host root\n"
    "($ORBX_HOST, or ~/.local/share/orbx420/host).\n"
    "\n"
    "Commands:\n"
    "  init       create the host root, install the protocol driver (izelprot) and the adapter\n"
    "  uninstall  take the protocol driver away with its installer, izelprot\n"
    "  repair     put the protocol driver back with its installer, izelprot\n"
    "  info       show the machine settings and what the host root holds\n"
    "  reg        query and change the registry, as reg.exe does (reg --help)\n"
    "  start      start orbx-hostd, the simulated machine (programs start it on demand)\n"
    "  stop       stop orbx-hostd\n"
    "  status     show orbx-hostd's state: services, devices, power, wireless service\n"
    "  services   list the services, or start or stop one\n"
    "  plug       plug the USB adapter in\n"
    "  unplug     unplug the USB adapter\n"
    "  suspend    suspend the machine (power events to the programs)\n"
    "  resume     resume the machine\n"
    "  scenario   load or show the radio scenario (networks and adapters)\n"
    "  cert       import, list or remove the user's certificates (store MY)\n"
    "\n"
    "Each command answers --help.\n";

// Pairs each command word with its handler; every handler here has the signature int(Args). The
// order differs from the usage text's.
constexpr tools::Command commands[] = {
    {"init", orbx_host::init_command},
    {"info", orbx_host::info_command},
    {"uninstall", orbx_host::uninstall_command},
    {"repair", orbx_host::repair_command},
    {"reg", orbx_host::reg_command},
    {"start", orbx_host::start_command},
    {"stop", orbx_host::stop_command},
    {"status", orbx_host::status_command},
    {"services", orbx_host::services_command},
    {"plug", orbx_host::plug_command},
    {"unplug", orbx_host::unplug_command},
    {"suspend", orbx_host::suspend_command},
    {"resume", orbx_host::resume_command},
    {"scenario", orbx_host::scenario_command},
    {"cert", orbx_host::cert_command},
};

// A root that exists is checked first, so that every command, also one that only talks to the
// daemon, names what is wrong with it and how to mend it.
void check_existing_root(tools::Args args)
{
    // A help request skips the root checks, so --help works whatever state the root is in.
    if (tools::wants_help(args))
        return;
    const std::filesystem::path root = winhost::configured_host_root();
    // A root that does not exist yet is left alone, which lets init create it.
    if (!std::filesystem::exists(root))
        return;
    winhost::check_host_root(root);
    // The running machine is watched only once an existing root has passed check_host_root.
    tools::watch_running_machine();
}

}  // namespace

int main(int argc, char** argv)
{
    // check_existing_root is passed to run_program as the hook, next to the program name, usage
    // text and command table.
    return tools::run_program({"orbx-host", usage, commands, check_existing_root}, argc, argv);
}
