#include "machine.h"

#include "cli.h"

#include "winhost/error.h"
#include "winhost/hostd_client.h"
#include "winhost/iphlpapi.h"
#include "winhost/program.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace orbxctl {

namespace fs = std::filesystem;
using winhost::DWORD;
using winhost::ULONG;
using winhost::ERROR_BUFFER_OVERFLOW;
using winhost::ERROR_SUCCESS;

namespace {

constexpr std::string_view init_hint = "run 'orbx-host init' first";

// The host root as winhost names it ($ORBX_HOST, else under $XDG_DATA_HOME or $HOME), without
// creating it as winhost::host_root() would.
std::optional<fs::path> configured_root()
{
    if (const char* root = std::getenv("ORBX_HOST"); root && *root)
        return fs::absolute(root);
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return fs::path(data) / "orbx420" / "host";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".local" / "share" / "orbx420" / "host";
    return std::nullopt;
}

std::string message_of(DWORD error)
{
    auto text = winhost::system_message(error);
    std::string message = text ? *text : "error " + std::to_string(error);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

void start_daemon()
{
    winhost::hostd::Connection connection;
    if (const DWORD e = connection.open(true))
        throw Failure("cannot start the simulated machine (orbx-hostd): " + message_of(e));
}

template <class Function>
void resolve(void* library, const char* name, Function& slot)
{
    void* symbol = ::dlsym(library, name);
    if (!symbol)
        throw Failure(std::string("the adapter control library lacks ") + name);
    slot = reinterpret_cast<Function>(symbol);
}

RadioApi load_library()
{
    const fs::path file = winhost::program_path().parent_path() / "libradioctl.so";
    // Kept loaded until the process ends: the chipset library releases the adapter at exit.
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        throw Failure(std::string("cannot load the adapter control library: ") +
                      (why ? why : file.string()));
    }
    RadioApi api;
#define ORBXCTL_RESOLVE(name) resolve(library, #name, api.name);
    ORBXCTL_RADIO_FUNCTIONS(ORBXCTL_RESOLVE)
#undef ORBXCTL_RESOLVE
    return api;
}

}  // namespace

void require_machine()
{
    const auto root = configured_root();
    if (!root)
        throw Failure("no machine: neither ORBX_HOST nor HOME is set (set ORBX_HOST to a host "
                      "root, then " + std::string(init_hint) + ")");
    std::error_code ec;
    // init makes the registry and puts the protocol driver in place; both are needed here.
    const bool set_up = fs::is_regular_file(*root / "registry.db", ec) &&
                        fs::is_regular_file(*root / "drive_c/WINDOWS/system32/QVEPROT5.SYS", ec);
    if (!set_up)
        throw Failure("no machine is set up at " + root->string() + ": " + std::string(init_hint));
}

const RadioApi& radio()
{
    static const RadioApi api = [] {
        require_machine();
        start_daemon();
        return load_library();
    }();
    return api;
}

Session::Session() : api_(radio())
{
    if (api_.RT_Initialize())
        return;
    if (api_.RT_IsUnplug())
        throw Failure("the ORBX420 adapter is not plugged in (orbx-host plug plugs it in)");
    throw Failure("the ORBX420 adapter is in use by another program (close the utility first)");
}

Session::~Session()
{
    api_.RT_Stop();
}

std::optional<std::string> ip_address_of(const std::uint8_t (&mac)[6])
{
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
    if (e != ERROR_SUCCESS)
        return std::nullopt;
    for (auto* info = reinterpret_cast<const winhost::IP_ADAPTER_INFO*>(buffer.data()); info;
         info = info->Next) {
        if (info->AddressLength != 6 || std::memcmp(info->Address, mac, 6) != 0)
            continue;
        const char* address = info->IpAddressList.IpAddress.String;
        const std::string text(address, strnlen(address, sizeof info->IpAddressList.IpAddress.String));
        if (text.empty() || text == "0.0.0.0")
            return std::nullopt;
        return text;
    }
    return std::nullopt;
}

}  // namespace orbxctl
