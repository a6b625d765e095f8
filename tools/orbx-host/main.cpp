// orbx-host: sets up and inspects the simulated Windows machine (the host root).
#include "tools/orbx-host/commands.h"

#include "winhost/host.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view usage =
    "Usage: orbx-host COMMAND [ARGUMENTS]\n"
    "Sets up and inspects the simulated Windows machine in the host root\n"
    "($ORBX_HOST, or ~/.local/share/orbx420/host).\n"
    "\n"
    "Commands:\n"
    "  init     create the host root, register the protocol driver, install the adapter\n"
    "  info     show the machine settings and what the host root holds\n"
    "  reg      query and change the registry, as reg.exe does (reg --help)\n"
    "  start    start orbx-hostd, the simulated machine (programs start it on demand)\n"
    "  stop     stop orbx-hostd\n"
    "  status   show orbx-hostd's state: services, devices, power, wireless service\n"
    "  services list the services, or start or stop one\n"
    "  plug     plug the USB adapter in\n"
    "  unplug   unplug the USB adapter\n"
    "  suspend  suspend the machine (power events to the programs)\n"
    "  resume   resume the machine\n"
    "  scenario load or show the radio scenario (networks and adapters)\n"
    "  cert     import, list or remove the user's certificates (store MY)\n"
    "\n"
    "Each command answers --help.\n";

struct Command {
    std::string_view name;
    int (*run)(orbx_host::Args);
};

constexpr Command commands[] = {
    {"init", orbx_host::init_command},
    {"info", orbx_host::info_command},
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

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(usage.data(), stderr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(usage.data(), stdout);
        return 0;
    }
    for (const Command& command : commands) {
        if (command.name != args[0])
            continue;
        try {
            // A root that exists is checked first, so that every command, also one that only
            // talks to the daemon, names what is wrong with it and how to mend it.
            const auto root = winhost::configured_host_root();
            if (!orbx_host::wants_help(orbx_host::Args(args)) && std::filesystem::exists(root))
                winhost::check_host_root(root);
            return command.run(orbx_host::Args(args).subspan(1));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "orbx-host %s: %s\n", argv[1], e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "orbx-host: unknown command \"%s\" (see orbx-host --help)\n", argv[1]);
    return 2;
}
