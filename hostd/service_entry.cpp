/*
 * Reads and writes service entries under the Services key of HKEY_LOCAL_MACHINE through the Key
 * wrapper, one subkey per service name, with its access list kept as SDDL text in a Security
 * subkey. Reads fill missing values with defaults and treat an entry without a Type as absent, so
 * listing filters subkeys through read_service_config. Deletion takes two steps:
 * mark_service_deleted sets DeleteFlag, and remove_service_entry later drops the whole subtree.
 */
#include "service_entry.h"

#include "reg.h"
#include "winhost/error.h"
#include "winhost/service.h"

namespace hostd {

using namespace winhost;
using winhost::hostd::ServiceConfig;

namespace {

// Builds the path relative to HKEY_LOCAL_MACHINE; for example "Foo" gives
// SYSTEM\CurrentControlSet\Services\Foo.
std::string path_of(std::string_view name)
{
    return std::string(services_path) + "\\" + std::string(name);
}

}  // namespace

bool is_driver_type(DWORD type)
{
    // True when either driver bit is set, so a type that combines a driver bit with other bits
    // still counts as a driver.
    return (type & (SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER)) != 0;
}

bool valid_service_name(std::string_view name)
{
    // Rejecting both separators keeps the joined path exactly one level below the Services key.
    return !name.empty() && name.size() <= 256 && name.find('\\') == std::string_view::npos &&
           name.find('/') == std::string_view::npos;
}

std::optional<ServiceConfig> read_service_config(std::string_view name)
{
    if (!valid_service_name(name))
        return std::nullopt;
    Key key;
    if (key.open(path_of(name)) != ERROR_SUCCESS)
        return std::nullopt;
    // Type is the only required value; the others fall back to defaults, and the display name
    // falls back to the name as passed.
    auto type = key.dword("Type");
    if (!type)
        return std::nullopt;
    ServiceConfig c;
    c.type = *type;
    c.start_type = key.dword("Start").value_or(SERVICE_DEMAND_START);
    c.error_control = key.dword("ErrorControl").value_or(1);
    c.binary_path = key.text("ImagePath").value_or("");
    c.load_order_group = key.text("Group").value_or("");
    c.display_name = key.text("DisplayName").value_or(std::string(name));
    return c;
}

DWORD write_service_config(std::string_view name, const ServiceConfig& config)
{
    Key key;
    if (LONG e = key.create(path_of(name)))
        return static_cast<DWORD>(e);
    // The first failing write stops the rest and its code is returned; values already written stay
    // in place.
    LONG e = key.set_dword("Type", config.type);
    if (!e)
        e = key.set_dword("Start", config.start_type);
    if (!e)
        e = key.set_dword("ErrorControl", config.error_control);
    if (!e)
        e = key.set_text("ImagePath", config.binary_path, REG_EXPAND_SZ);
    if (!e)
        e = key.set_text("DisplayName", config.display_name);
    // An empty group writes nothing, so a Group value already stored is left as it was.
    if (!e && !config.load_order_group.empty())
        e = key.set_text("Group", config.load_order_group);
    return static_cast<DWORD>(e);
}

bool service_entry_exists(std::string_view name)
{
    Key key;
    return valid_service_name(name) && key.open(path_of(name)) == ERROR_SUCCESS;
}

std::vector<std::string> service_entry_names()
{
    std::vector<std::string> names;
    Key key;
    if (key.open(services_path) != ERROR_SUCCESS)
        return names;
    // Subkeys without a readable Type are skipped, and the names keep the registry's spelling.
    for (std::string& name : key.subkeys())
        if (read_service_config(name))
            names.push_back(std::move(name));
    return names;
}

Dacl read_service_dacl(std::string_view name)
{
    Key key;
    if (key.open(path_of(name) + "\\Security") != ERROR_SUCCESS)
        return default_service_dacl();
    auto text = key.text("Security");
    if (!text)
        return default_service_dacl();
    // SDDL text that does not parse also yields the default list, so reading never fails.
    return parse_sddl(*text).value_or(default_service_dacl());
}

DWORD write_service_dacl(std::string_view name, const Dacl& dacl)
{
    Key key;
    if (LONG e = key.create(path_of(name) + "\\Security"))
        return static_cast<DWORD>(e);
    return static_cast<DWORD>(key.set_text("Security", format_sddl(dacl)));
}

DWORD mark_service_deleted(std::string_view name)
{
    Key key;
    // The key is opened rather than created, so a name without an entry fails here with the open's
    // error.
    if (LONG e = key.open(path_of(name), KEY_ALL_ACCESS))
        return static_cast<DWORD>(e);
    return static_cast<DWORD>(key.set_dword("DeleteFlag", 1));
}

bool service_marked_deleted(std::string_view name)
{
    Key key;
    return key.open(path_of(name)) == ERROR_SUCCESS && key.dword("DeleteFlag").value_or(0) != 0;
}

DWORD remove_service_entry(std::string_view name)
{
    // RegDeleteTree removes the key together with all its subkeys, including Security.
    return static_cast<DWORD>(RegDeleteTree(HKEY_LOCAL_MACHINE, path_of(name)));
}

}  // namespace hostd
