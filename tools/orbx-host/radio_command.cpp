// orbx-host scenario: the radio scenario of the simulated machine; and the part of init that puts
// the protocol driver (by its installer) and the adapter in place.
#include "commands.h"

#include "winhost/devices.h"
#include "winhost/error.h"
#include "winhost/host.h"
#include "winhost/hostd_client.h"
#include "winhost/simulation.h"
#include "winhost/text.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orbx_host {

namespace fs = std::filesystem;
using namespace winhost;
namespace proto = winhost::hostd;

namespace {

// Scenario files above 1 MiB (1048576 bytes) are refused from their size alone, before any
// reading.
constexpr std::uintmax_t max_scenario_bytes = 1u << 20;


// Formats MAC bytes as upper-case hex pairs joined by colons, e.g. {0x00, 0x1b} gives "00:1B".
// part holds ":XX" and its terminator, and an empty byte list gives "".
std::string mac_text(const proto::Bytes& mac)
{
    std::string out;
    char part[4];
    for (std::size_t i = 0; i < mac.size(); ++i) {
        std::snprintf(part, sizeof part, i ? ":%02X" : "%02X", mac[i]);
        out += part;
    }
    return out;
}

int load(Args args)
{
    // Takes exactly one argument, a file path or --builtin. The settings are read first but
    // written back only after the scenario is accepted, so a refused scenario leaves host.json's
    // choice as it was.
    if (args.size() != 1) {
        std::fputs("orbx-host scenario load: takes one file, or --builtin (see --help)\n", stderr);
        return 2;
    }
    ScenarioLoadResult result;
    HostSettings settings = host_settings();
    if (args[0] == "--builtin") {
        if (DWORD e = load_builtin_scenario(&result))
            return report("scenario load", e);
        // An empty scenario path in the settings stands for the built-in scenario, and the success
        // message below shows it that way.
        settings.scenario.clear();
    } else {
        std::error_code ec;
        const fs::path file = fs::absolute(fs::path(args[0]), ec);
        // file_size fails for a missing file or a directory, among others; its error code decides
        // "cannot be read", with exit code 1.
        const auto size = fs::file_size(file, ec);
        if (ec) {
            std::fprintf(stderr, "orbx-host scenario load: %s: cannot be read\n", file.c_str());
            return 1;
        }
        if (size > max_scenario_bytes) {
            std::fprintf(stderr, "orbx-host scenario load: %s: is larger than 1 MiB\n",
                         file.c_str());
            return 1;
        }
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The whole file goes to load_scenario with its absolute path. A nonzero return is a
        // failed call; a refused scenario instead comes back with result.accepted false and
        // result.error set.
        if (DWORD e = load_scenario(file.string(), text, &result))
            return report("scenario load", e);
        settings.scenario = file.string();
    }
    if (!result.accepted) {
        std::fprintf(stderr, "orbx-host scenario load: %s\n", result.error.c_str());
        return 1;
    }
    save_host_settings(settings);
    std::printf("Loaded %s: %u networks.\n",
                settings.scenario.empty() ? "the built-in scenario" : settings.scenario.c_str(),
                result.networks);
    return 0;
}

int show(Args args)
{
    if (!args.empty()) {
        std::fputs("orbx-host scenario show: takes no arguments (see --help)\n", stderr);
        return 2;
    }
    proto::RadioStateReply state;
    // radio_state fetches the air and adapter state from the daemon; elapsed_ms is printed below
    // in seconds to one decimal, 12345 ms as 12.3 s.
    if (DWORD e = radio_state(&state))
        return report("scenario show", e);
    // Names come from scenario files and the air: shown escaped, never as terminal controls.
    std::printf("Scenario: %s (%.1f s on its clock)\n", printable_text(state.source).c_str(),
                static_cast<double>(state.elapsed_ms) / 1000.0);
    std::printf("%-32s %-17s %3s %-4s %-14s %-12s %s\n", "SSID", "BSSID", "CH", "BAND", "MODE",
                "SECURITY", "SIGNAL");
    for (const proto::NetworkState& n : state.networks) {
        const std::string name = printable_text(n.ssid) + (n.hidden ? " (hidden)" : "");
        // A network off the air shows that in the SIGNAL column instead of a dBm value.
        const std::string signal = n.on_air ? std::to_string(n.rssi) + " dBm" : "off the air";
        std::printf("%-32s %-17s %3u %-4s %-14s %-12s %s\n", name.c_str(),
                    mac_text(n.bssid).c_str(), n.channel, n.band.c_str(), n.mode.c_str(),
                    n.security.c_str(), signal.c_str());
    }
    std::puts("");
    if (state.adapters.empty())
        std::puts("No adapter is running.");
    for (const proto::AdapterState& a : state.adapters) {
        std::printf("Adapter %s %s (%s)\n", a.instance_id.c_str(), mac_text(a.mac).c_str(),
                    a.net_cfg_instance_id.c_str());
        // " to " and the SSID are added only when the adapter has an SSID.
        std::printf("  link: %s%s%s, address %s\n", a.link.c_str(),
                    a.ssid.empty() ? "" : " to ", printable_text(a.ssid).c_str(), a.address.c_str());
        if (!a.refusal.empty())
            std::printf("  last refusal: %s\n", printable_text(a.refusal).c_str());
    }
    return 0;
}

void stop_daemon()
{
    proto::Connection c;
    // Connects without starting the daemon; when none runs there is nothing to stop.
    if (c.open(false))
        return;
    // The pidfd is opened before the shutdown request, so it still refers to the daemon after the
    // process ends.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, c.daemon_pid(), 0));
    proto::ShutdownReply reply;
    // The shutdown reply and any error from the call are ignored; the wait below is what follows.
    c.call(proto::ShutdownRequest{}, reply);
    c.close();
    // poll reports the pidfd readable when the process has ended, waiting at most 10000 ms. If
    // pidfd_open failed, there is no wait at all.
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, 10000);
        ::close(pidfd);
    }
}

}  // namespace

int install_radio()
{
    // init leaves the machine as it found it: a daemon it started for this is stopped again.
    proto::Connection probe;
    // Whether a daemon ran before these steps decides whether it is stopped afterwards, on the
    // failure paths as well.
    const bool was_running = probe.open(false) == ERROR_SUCCESS;
    probe.close();
    // install_protocol_driver gives only false on failure, so this path exits 1 without a message
    // of its own.
    if (!install_protocol_driver()) {
        if (!was_running)
            stop_daemon();
        return 1;
    }
    DWORD e = start_protocol_driver();
    if (!e) {
        // The adapter is installed by its first plug-in.
        DeviceNode node;
        const DWORD plugged = plug_device("", &node);
        // ERROR_ALREADY_EXISTS counts as success: the adapter is plugged in already.
        if (plugged != ERROR_SUCCESS && plugged != ERROR_ALREADY_EXISTS)
            e = plugged;
    }
    if (!was_running)
        stop_daemon();
    return e ? report("init", e) : 0;
}

int scenario_command(Args args)
{
    // No arguments print the usage to stderr with exit code 2; --help prints it to stdout with 0.
    if (args.empty() || wants_help(args)) {
        std::fputs("Usage: orbx-host scenario load FILE|--builtin\n"
                   "       orbx-host scenario show\n"
                   "load: checks a radio scenario (JSON, see docs/scenario.md), applies it to the\n"
                   "      running machine and keeps it in host.json; --builtin goes back to the\n"
                   "      built-in one. A refused file is named with the field and the reason.\n"
                   "show: the networks as the air carries them now, and the adapters' links.\n",
                   args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    // Each action gets the arguments after its own name.
    if (args[0] == "load")
        return load(args.subspan(1));
    if (args[0] == "show")
        return show(args.subspan(1));
    std::fprintf(stderr, "orbx-host scenario: unknown action \"%.*s\" (see --help)\n",
                 static_cast<int>(args[0].size()), args[0].data());
    return 2;
}

}  // namespace orbx_host
