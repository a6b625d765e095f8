// orbx-host init and info.
#include "commands.h"
#include "next_steps.h"

#include "winhost/error.h"
#include "winhost/host.h"
#include "winhost/registry.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orbx_host {

namespace fs = std::filesystem;
using namespace winhost;

namespace {

// How long init waits for another init of the same root to release the lock.
constexpr auto init_turn_timeout = std::chrono::seconds(120);

// run/init.lock, held for one init.
class InitLock {
public:
    // Opens or creates run/init.lock, then tries the exclusive flock every 10 ms until it gets it
    // or 120 s pass (about 12,000 tries). The lock is released when fd_ closes as the object is
    // destroyed.
    explicit InitLock(const fs::path& root)
        : fd_(open_private_file(open_root_folder("run").get(), "init.lock", O_RDWR | O_CREAT,
                                root / "run" / "init.lock"))
    {
        const auto deadline = std::chrono::steady_clock::now() + init_turn_timeout;
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            // EWOULDBLOCK means another process holds the lock and EINTR is an interrupted try;
            // both are retried, and any other error ends the wait.
            if (errno != EWOULDBLOCK && errno != EINTR)
                throw std::runtime_error("cannot lock " + (root / "run" / "init.lock").string() +
                                         ": " + std::strerror(errno));
            if (std::chrono::steady_clock::now() >= deadline)
                throw std::runtime_error("another orbx-host init holds " + root.string() +
                                         " for too long");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    UniqueFd fd_;
};

}  // namespace

int init_command(Args args)
{
    if (wants_help(args)) {
        std::puts("Usage: orbx-host init\n"
                  "Creates the host root with its folders, host.json and registry, and installs the\n"
                  "suite as its setup package does: runs SetupProbe /c /o /i, installs the protocol\n"
                  "driver QVEPROT5 with its installer (izelprot install), loads it, installs the\n"
                  "adapter and writes the product values of a fresh installation (docs/setup.md).\n"
                  "Prints the root's path. On a fresh installation with a desktop (DISPLAY or\n"
                  "WAYLAND_DISPLAY) it then starts the connection wizard, LinkGuide, for the first\n"
                  "run. The setup tools are found beside orbx-host or on the PATH. What exists is\n"
                  "kept, the first-run state included.");
        return 0;
    }
    if (!args.empty()) {
        std::fputs("orbx-host init: takes no arguments\n", stderr);
        return 2;
    }
    const fs::path root = host_root();
    // Inits of one root take turns: each may start the machine for its work and stop it again,
    // and one that stops it must not pull it away from another in the middle of its work.
    const InitLock turn(root);
    HKEY key = nullptr;
    // Opening the registry creates registry.db.
    if (const LONG e = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "", KEY_READ, &key)) {
        std::fprintf(stderr, "orbx-host init: the registry %s cannot be used: %s\n",
                     (root / "registry.db").c_str(), tools::windows_error_text(static_cast<DWORD>(e)).c_str());
        return 1;
    }
    RegCloseKey(key);
    // The steps run in setup's order (SetupProbe, radio, product values), and the first one that
    // fails ends init; install_radio's own exit code is passed on.
    if (!run_setup_probe())
        return 1;
    if (int e = install_radio())
        return e;
    const SetupWrite setup = write_fresh_install_values();
    if (setup.error != ERROR_SUCCESS) {
        std::fprintf(stderr, "orbx-host init: the product values cannot be written: %s\n",
                     tools::windows_error_text(setup.error).c_str());
        return 1;
    }
    // The root's path is printed only after every step succeeded, and it is the only line init
    // itself writes to standard output.
    std::printf("%s\n", root.c_str());
    tell_first_steps();
    // The wizard starts only when the product values were written just now, so a repeated init
    // does not start it again.
    if (setup.fresh)
        start_first_run_wizard();
    return 0;
}

namespace {

struct RegistryCount {
    DWORD keys = 0;
    DWORD values = 0;
};

// Adds the values at this level, then recurses into each sub-key it can open, counting that
// sub-key. A sub-key that does not open is skipped and enumeration goes on. Example: a root with 1
// value and one sub-key holding 2 values gives 1 key and 3 values, since the root itself is not
// counted as a key.
void count_below(HKEY key, RegistryCount& count)
{
    DWORD sub_keys = 0, values = 0;
    if (RegQueryInfoKey(key, &sub_keys, nullptr, &values, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    count.values += values;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyEx(key, i, name, &length) != ERROR_SUCCESS)
            break;
        HKEY sub = nullptr;
        if (RegOpenKeyEx(key, std::string_view(name, length), KEY_READ, &sub) != ERROR_SUCCESS)
            continue;
        ++count.keys;
        count_below(sub, count);
        RegCloseKey(sub);
    }
}

void print_registry_summary(const char* name, HKEY root)
{
    RegistryCount count;
    count_below(root, count);
    std::printf("  %-19s %u keys, %u values\n", name, count.keys, count.values);
}

void print_tree(const fs::path& dir, const fs::path& base, int depth)
{
    // Sorting by path makes the listing the same on every run, whatever order the directory
    // yields.
    std::vector<fs::directory_entry> entries(fs::directory_iterator(dir), {});
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        const std::string name = fs::relative(entry.path(), base).string();
        // Folders end with '/'. info passes depth 3, so three levels of folders are listed, and
        // folders found at the third level are shown without their content.
        if (entry.is_directory()) {
            std::printf("  %s/\n", name.c_str());
            if (depth > 1)
                print_tree(entry.path(), base, depth - 1);
        } else {
            std::printf("  %s (%ju bytes)\n", name.c_str(),
                        static_cast<std::uintmax_t>(entry.file_size()));
        }
    }
}

}  // namespace

int info_command(Args args)
{
    if (wants_help(args)) {
        std::puts("Usage: orbx-host info\n"
                  "Shows the host root, the Windows version and settings of host.json, the size\n"
                  "of the registry and the files of the simulated C: drive.");
        return 0;
    }
    if (!args.empty()) {
        std::fputs("orbx-host info: takes no arguments\n", stderr);
        return 2;
    }
    const fs::path root = host_root();
    const HostSettings settings = host_settings();
    const WindowsVersion& v = settings.version;
    std::printf("Host root:   %s\n", root.c_str());
    std::printf("Windows:     %u.%u build %u, %s (platform %u)\n", v.major, v.minor, v.build,
                v.service_pack.c_str(), v.platform);
    std::printf("Computer:    %s\n", settings.computer_name.c_str());
    std::printf("User:        %s\n", settings.user_name.c_str());
    std::printf("Network:     %s\n", settings.network_mode.c_str());
    // An empty scenario setting is shown as "built-in".
    std::printf("Scenario:    %s\n",
                settings.scenario.empty() ? "built-in" : settings.scenario.c_str());
    std::puts("Registry:");
    print_registry_summary("HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE);
    print_registry_summary("HKEY_CURRENT_USER", HKEY_CURRENT_USER);
    std::puts("Drive C:");
    print_tree(root / "drive_c", root / "drive_c", 3);
    return 0;
}

}  // namespace orbx_host
