/*
 * Brings orbxctl to a usable adapter in stages. radio() checks, once per process, that the host
 * root is set up and that its registry opens, starts orbx-hostd, then loads libradioctl.so from
 * beside the program and resolves every export into a RadioApi. Session copies that table and
 * binds the adapter; if binding fails because another program holds the adapter, it repoints each
 * RT_ entry at trampolines that forward to a RemoteRadio connection, and then skips RT_Stop.
 * ip_address_of finds an adapter's address by MAC.
 */
#include "machine.h"

#include "orbx420/radio_channel.h"

#include "cli.h"
#include "tools/machine_watch.h"

#include "winhost/error.h"
#include "winhost/host.h"
#include "winhost/hostd_client.h"
#include "winhost/iphlpapi.h"
#include "winhost/program.h"
#include "winhost/registry.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

namespace orbxctl {

namespace fs = std::filesystem;
using winhost::DWORD;
using winhost::ULONG;
using winhost::ERROR_BUFFER_OVERFLOW;
using winhost::ERROR_SUCCESS;

namespace {

constexpr std::string_view init_hint = "run 'orbx-host init' first";

// The bare error number is used when the system has no text for the code; trailing spaces and full
// stops are removed so the text fits mid-sentence.
std::string message_of(DWORD error)
{
    std::string message = winhost::system_message_line(error);
    if (message.empty())
        return "error " + std::to_string(error);
    while (message.back() == ' ' || message.back() == '.')
        message.pop_back();  // a clause of the sentence it goes into
    return message;
}

void start_daemon()
{
    // Any nonzero result is an error code; ERROR_BUSY gets its own message, since the daemon had
    // no room for another client and a later try may succeed.
    if (const DWORD e = tools::machine_watch().open(true)) {
        if (e == winhost::ERROR_BUSY)
            throw Failure("the simulated machine (orbx-hostd) is busy: it serves as many clients as it "
                          "takes; try again later");
        throw Failure("cannot start the simulated machine (orbx-hostd): " + message_of(e));
    }
}

template <class Function>
void resolve(void* library, const char* name, Function& slot)
{
    // Throws rather than leave a slot null, so every entry of a returned RadioApi can be called;
    // the cast gives the untyped symbol the slot's own pointer type.
    void* symbol = ::dlsym(library, name);
    if (!symbol)
        throw Failure(std::string("the adapter control library lacks ") + name);
    slot = reinterpret_cast<Function>(symbol);
}

RadioApi load_library()
{
    // Taken from the running program's folder, not from the library search path.
    const fs::path file = winhost::program_path().parent_path() / "libradioctl.so";
    // Kept loaded until the process ends: the chipset library releases the adapter at exit.
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    // dlerror may return null; the file path is reported then.
    if (!library) {
        const char* why = ::dlerror();
        throw Failure(std::string("cannot load the adapter control library: ") +
                      (why ? why : file.string()));
    }
    RadioApi api;
// Runs once per entry of ORBX420_RADIO_EXPORTS, resolving each export by its own name into the
// RadioApi member of that name.
#define ORBXCTL_RESOLVE(ret, name, params, args) resolve(library, #name, api.name);
    ORBX420_RADIO_EXPORTS(ORBXCTL_RESOLVE)
#undef ORBXCTL_RESOLVE
    resolve(library, "zelIssueQueryOid", api.zelIssueQueryOid);
    resolve(library, "zelIssueSetOid", api.zelIssueSetOid);
    return api;
}

}  // namespace

void require_machine()
{
    fs::path root;
    try {
        root = winhost::configured_host_root();
    } catch (const std::exception&) {
        throw Failure("no machine: neither ORBX_HOST nor HOME is set (set ORBX_HOST to a host "
                      "root, then " + std::string(init_hint) + ")");
    }
    try {
        winhost::check_host_root(root);
    } catch (const winhost::HostRootError& e) {
        // Only a missing path gets the init hint; other host-root errors keep their own text.
        if (e.code() == winhost::ERROR_PATH_NOT_FOUND)
            throw Failure("no machine is set up at " + root.string() + ": " + std::string(init_hint));
        throw Failure(e.what());
    }
    // ec takes filesystem errors, so a path that cannot be examined counts as not set up instead
    // of throwing.
    std::error_code ec;
    // init makes the registry and puts the protocol driver in place; both are needed here.
    const bool set_up = fs::is_regular_file(root / "registry.db", ec) &&
                        fs::is_regular_file(root / "drive_c/WINDOWS/system32/QVEPROT5.SYS", ec);
    if (!set_up)
        throw Failure("no machine is set up at " + root.string() + ": " + std::string(init_hint));
    // The chipset library reads the Windows version from host.json as it loads, and cannot say
    // why it refuses.
    try {
        winhost::read_host_settings(root);
    } catch (const std::exception& e) {
        throw Failure(e.what());
    }
}

void require_registry()
{
    const fs::path root = winhost::configured_host_root();
    winhost::HKEY key = nullptr;
    // Opening the root of HKEY_LOCAL_MACHINE for reading tests that registry.db works; the key is
    // closed at once.
    const winhost::LONG e = winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, "", winhost::KEY_READ, &key);
    if (e == ERROR_SUCCESS) {
        winhost::RegCloseKey(key);
        return;
    }
    const fs::path file = root / "registry.db";
    // The registry answers so when its file cannot be read as a registry (SQLite's "not a
    // database" and "corrupt" among others).
    if (e == winhost::ERROR_REGISTRY_IO_FAILED)
        throw Failure("the registry of the simulated machine (" + file.string() +
                      ") cannot be read: the file is damaged or not a registry; restore it from a "
                      "copy, or remove it and " + std::string(init_hint));
    throw Failure("the registry of the simulated machine (" + file.string() +
                  ") cannot be used: " + message_of(static_cast<DWORD>(e)));
}

const RadioApi& radio()
{
    // A function-local static: the first call runs these steps in order, and if any throws, the
    // static stays uninitialised and the next call tries again.
    static const RadioApi api = [] {
        require_machine();
        require_registry();
        start_daemon();
        return load_library();
    }();
    return api;
}

namespace {

// The utility's adapter behind plain function pointers, as the commands call the library.
std::unique_ptr<orbx420::RemoteRadio> utility_radio;
// Each trampoline has the export's own signature, so it fits a RadioApi slot; it needs
// utility_radio to be set, which Session makes sure of before installing them.
#define ORBXCTL_TRAMPOLINE(ret, name, params, args) \
    ret utility_##name params { return utility_radio->name args; }
ORBX420_RADIO_EXPORTS(ORBXCTL_TRAMPOLINE)
#undef ORBXCTL_TRAMPOLINE

}  // namespace

// api_ is a copy of the loaded table, so repointing its entries below affects this Session only.
Session::Session() : api_(radio())
{
    if (api_.RT_Initialize())
        return;
    // A machine that went under us hides the adapter; that is no fault of the adapter's.
    tools::check_machine_during("start");
    if (api_.RT_IsUnplug())
        throw Failure("the ORBX420 adapter is not plugged in (orbx-host plug plugs it in)");
    // One connection per process, reused by every later Session.
    if (!utility_radio)
        utility_radio = orbx420::RemoteRadio::connect();
    if (!utility_radio)
        throw Failure("the ORBX420 adapter is in use by another program (close the utility first)");
#define ORBXCTL_THROUGH_UTILITY(ret, name, params, args) api_.name = &utility_##name;
    ORBX420_RADIO_EXPORTS(ORBXCTL_THROUGH_UTILITY)
#undef ORBXCTL_THROUGH_UTILITY
    remote_ = true;
}

Session::~Session()
{
    // RT_Stop is called only for a binding this Session made itself; a binding held through the
    // utility is left to the utility.
    if (!remote_)
        api_.RT_Stop();
}

std::optional<std::string> ip_address_of(const std::uint8_t (&mac)[6])
{
    // The buffer starts empty with size 0, so the first call only reports the size it needs
    // through ERROR_BUFFER_OVERFLOW, and the next try allocates that much.
    ULONG size = 0;
    std::vector<std::uint8_t> buffer;
    DWORD e = ERROR_BUFFER_OVERFLOW;
    // The list may grow between the two calls; a few tries settle it.
    for (int attempt = 0; attempt < 4 && e == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.assign(size, 0);
        e = winhost::GetAdaptersInfo(
            buffer.empty() ? nullptr : reinterpret_cast<winhost::IP_ADAPTER_INFO*>(buffer.data()),
            &size);
    }
    // Any other error, or still overflowing after four tries, gives no address.
    if (e != ERROR_SUCCESS)
        return std::nullopt;
    for (auto* info = reinterpret_cast<const winhost::IP_ADAPTER_INFO*>(buffer.data()); info;
         info = info->Next) {
        // Adapters are matched on their six-byte hardware address; the first match decides.
        if (info->AddressLength != 6 || std::memcmp(info->Address, mac, 6) != 0)
            continue;
        const char* address = info->IpAddressList.IpAddress.String;
        // strnlen keeps the read inside the field even when the text fills it with no terminator.
        const std::string text(address, strnlen(address, sizeof info->IpAddressList.IpAddress.String));
        if (text.empty() || text == "0.0.0.0")
            return std::nullopt;
        return text;
    }
    return std::nullopt;
}

}  // namespace orbxctl
