/*
 * Finds the device whose network-class driver key holds a given NetCfgInstanceId, then restarts it
 * by disabling and enabling its devnode. bracedInstanceId normalizes the id first. resetAdapter
 * lists the devices, reads each driver key's id through instanceIdOfDriverKey and hands the match
 * to the configuration manager. requireDone turns a refused call into an exception.
 */
#include "adapterreset.h"

#include "zelutils/handles.h"
#include "zelutils/winutils.h"

#include "winhost/devices.h"
#include "winhost/error.h"
#include "winhost/registry.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/regex.hpp>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace zelapi {

using namespace winhost;

namespace {

// Driver keys are appended to this, so the key opened lies under the device class tree of
// HKEY_LOCAL_MACHINE.
constexpr const char* classRoot = "System\\CurrentControlSet\\Control\\Class\\";

void requireDone(CONFIGRET result, const char* call)
{
    // CR_INVALID_DEVNODE is let through like success, so a devnode that is no longer valid does
    // not raise.
    if (result == CR_SUCCESS || result == CR_INVALID_DEVNODE)
        return;
    char text[96];
    std::snprintf(text, sizeof text, "%s failed with configuration manager result 0x%08x.", call,
                  result);
    throw std::runtime_error(text);
}

std::string instanceIdOfDriverKey(const std::string& driverKey)
{
    HKEY opened = nullptr;
    if (const LONG error = RegOpenKeyEx(HKEY_LOCAL_MACHINE, classRoot + driverKey, KEY_READ, &opened))
        zelutils::raiseWindowsError(static_cast<DWORD>(error));
    const zelutils::RegistryKey key(opened);
    return zelutils::readRegistryText(key.get(), "NetCfgInstanceId", "");
}

}  // namespace

std::string bracedInstanceId(const std::string& netCfgInstanceId)
{
    static const boost::regex guid(
        R"(\{?([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})\}?)");
    boost::smatch match;
    if (!boost::regex_match(netCfgInstanceId, match, guid))
        throw std::runtime_error("Invalid Net Configuration Instance Id");
    // Only the GUID group is kept, so each brace is optional on its own: "{X", "X}" and "X" all
    // become "{X}", with the hex digits' case kept as given.
    return "{" + match[1].str() + "}";
}

void resetAdapter(const std::string& netCfgInstanceId)
{
    const std::string wanted = bracedInstanceId(netCfgInstanceId);
    std::vector<DeviceNode> nodes;
    if (const DWORD error = enumerate_devices(&nodes, true))
        zelutils::raiseWindowsError(error);
    for (const DeviceNode& node : nodes) {
        if (node.driver_key.empty())
            continue;  // no driver property
        // Every node with a driver key is looked up in turn, and a class key that cannot be opened
        // raises, which ends the search before later nodes are checked.
        if (!boost::iequals(instanceIdOfDriverKey(node.driver_key), wanted))
            continue;
        // The disable comes first so that the enable after it restarts the driver, and only the
        // first matching node is restarted.
        requireDone(CM_Disable_DevNode(node.devinst, CM_DISABLE_POLITE), "CM_Disable_DevNode");
        requireDone(CM_Enable_DevNode(node.devinst, 0), "CM_Enable_DevNode");
        return;
    }
}

}  // namespace zelapi
