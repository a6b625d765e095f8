// What the suite's setup package does on a machine besides installing the protocol driver: its
// clean-up steps (SetupProbe), the product values of a fresh installation, and the first-run
// wizard where a desktop can show it. docs/setup.md lists the values and why each is there.
#include "commands.h"

#include "winhost/error.h"
#include "winhost/registry.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern char** environ;

namespace orbx_host {

using namespace winhost;

namespace {

constexpr const char* product_key = "SOFTWARE\\ORBX420";

struct SetupValue {
    const char* name;
    const char* data;
};

// A fresh installation: the wizard has a first run ahead of it.
constexpr SetupValue fresh_install[] = {
    {"FirstTime", "1"},             // the wizard waits for the adapter, then makes it "2"
    {"SetupStatus", "0"},           // until the wizard makes it "255", the utility starts it
    {"DisplaySelectUtility", "1"},  // the wizard and the utility offer the choice of program
    {"UtilityCall", "0"},           // not started from the utility's network button
    {"CloseLG", "0"},               // no request to close the wizard
    {"LinkedSSID", ""},             // no network joined by the wizard yet
};

// Marks of an installation that uninstall takes away with it; profiles and the region stay.
constexpr const char* installation_marks[] = {"FirstTime", "SetupStatus", "DisplaySelectUtility",
                                              "UtilityCall", "CloseLG", "LinkedSSID",
                                              "FirstInstall"};

bool desktop_present()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value)
            return true;
    return false;
}

// Starts the program detached, in its own session, with no terminal: it outlives init.
bool start_detached(const std::filesystem::path& program)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string arg0 = program.string();
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = 0;
    const bool started =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

}  // namespace

bool run_setup_probe()
{
    // Refuse to install over an older installation, take away a stale driver information file
    // of the adapter, and mark the first installation.
    const auto run = run_setup_tool("SetupProbe", {"/c", "/o", "/i"}, Output::kept_unless_failed);
    if (run && run->code == 0)
        return true;
    if (run)
        std::fprintf(stderr, "orbx-host init: SetupProbe failed (exit code %d)\n", run->code);
    return false;
}

SetupWrite write_fresh_install_values()
{
    HKEY key = nullptr;
    if (const LONG e = RegCreateKeyEx(HKEY_LOCAL_MACHINE, product_key, KEY_ALL_ACCESS, &key, nullptr))
        return {static_cast<DWORD>(e), false};
    // An installation that was set up already keeps its first-run state.
    DWORD size = 0;
    if (RegQueryValueEx(key, "FirstTime", nullptr, nullptr, &size) == ERROR_SUCCESS) {
        RegCloseKey(key);
        return {ERROR_SUCCESS, false};
    }
    const LONG e = RegRunInTransaction([key] {
        for (const SetupValue& v : fresh_install)
            if (const LONG rc = RegSetValueEx(key, v.name, REG_SZ, reinterpret_cast<const BYTE*>(v.data),
                                              static_cast<DWORD>(std::string_view(v.data).size() + 1)))
                return rc;
        return static_cast<LONG>(ERROR_SUCCESS);
    });
    RegCloseKey(key);
    return {static_cast<DWORD>(e), e == static_cast<LONG>(ERROR_SUCCESS)};
}

DWORD remove_installation_marks()
{
    HKEY key = nullptr;
    const LONG open = RegOpenKeyEx(HKEY_LOCAL_MACHINE, product_key, KEY_ALL_ACCESS, &key);
    if (open == static_cast<LONG>(ERROR_FILE_NOT_FOUND))
        return ERROR_SUCCESS;
    if (open != static_cast<LONG>(ERROR_SUCCESS))
        return static_cast<DWORD>(open);
    const LONG e = RegRunInTransaction([key] {
        for (const char* name : installation_marks)
            if (const LONG rc = RegDeleteValue(key, name);
                rc != static_cast<LONG>(ERROR_SUCCESS) && rc != static_cast<LONG>(ERROR_FILE_NOT_FOUND))
                return rc;
        return static_cast<LONG>(ERROR_SUCCESS);
    });
    RegCloseKey(key);
    return static_cast<DWORD>(e);
}

void start_first_run_wizard()
{
    if (!desktop_present())
        return;
    const std::filesystem::path wizard = find_setup_tool("LinkGuide");
    if (wizard.empty() || !start_detached(wizard))
        std::fputs("orbx-host init: the connection wizard LinkGuide could not be started; the "
                   "utility orbx420 starts it\n", stderr);
}

}  // namespace orbx_host
