// The device manager of the simulated machine: the installed device nodes with their driver key
// names, disabling and enabling a node, plugging and unplugging an adapter, and waiting for
// device changes. The nodes are kept by orbx-hostd; installed devices (the Enum entries and their
// class keys) are in the registry and outlive it. Errors of an unreachable daemon: see
// winhost/hostd_client.h.
#pragma once

#include "winhost/hostd_client.h"
#include "winhost/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace winhost {

using DEVINST = DWORD;
using CONFIGRET = DWORD;

constexpr CONFIGRET CR_SUCCESS = 0x0;
constexpr CONFIGRET CR_INVALID_FLAG = 0x4;
constexpr CONFIGRET CR_INVALID_DEVNODE = 0x5;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0xD;
constexpr CONFIGRET CR_FAILURE = 0x13;

constexpr ULONG CM_DISABLE_POLITE = 0x0;
constexpr ULONG CM_DISABLE_ABSOLUTE = 0x1;
constexpr ULONG CM_DISABLE_HARDWARE = 0x2;
constexpr ULONG CM_DISABLE_UI_NOT_OK = 0x4;

struct DeviceNode {
    DEVINST devinst = 0;
    std::string instance_id;  // "USB\VID_5E1B&PID_0A47\..."
    std::string hardware_id;  // the first hardware id
    std::string class_guid;
    std::string driver_key;   // the driver property: "{class guid}\0000"
    std::string description;
    bool present = false;     // plugged in
    bool disabled = false;
    bool started = false;     // present, enabled, its driver running
};

// Installed device nodes of every class, as SetupDiGetClassDevs with DIGCF_ALLCLASSES lists
// them; present_only adds DIGCF_PRESENT. A Windows error code.
DWORD enumerate_devices(std::vector<DeviceNode>* nodes, bool present_only);

// Configuration-manager calls. A node that is not plugged in gives CR_NO_SUCH_DEVNODE, an
// unknown one CR_INVALID_DEVNODE, an unreachable daemon CR_FAILURE. Disabling is not refused
// while the device is in use.
CONFIGRET CM_Disable_DevNode(DEVINST devinst, ULONG flags);
CONFIGRET CM_Enable_DevNode(DEVINST devinst, ULONG flags);

// Plugs or unplugs an adapter (empty instance id: the machine's first adapter). The first plug
// installs it: its Enum entry and its network class key. The class key stays after unplug.
// ERROR_NOT_FOUND for an adapter the machine does not have, ERROR_ALREADY_EXISTS when it is
// plugged in already, ERROR_DEVICE_NOT_CONNECTED when it is not plugged in.
DWORD plug_device(std::string_view instance_id, DeviceNode* node);
DWORD unplug_device(std::string_view instance_id, DeviceNode* node);

enum class DeviceEvent : DWORD { none = 0, arrival = 1, removal = 2, disabled = 3, enabled = 4 };

struct DeviceChange {
    ULONGLONG generation = 0;
    DeviceEvent event = DeviceEvent::none;
    std::string instance_id;
};

// Waits for device changes on a connection of its own; each wait returns the first change after
// the last one it returned (or after the moment the watcher was made).
class DeviceWatcher {
public:
    // ERROR_SUCCESS when watching; the watcher then sees only changes from now on.
    DWORD start();
    // ERROR_SUCCESS with the change, WAIT_TIMEOUT, or a connection error.
    DWORD wait(DWORD timeout_ms, DeviceChange* change);

private:
    hostd::Connection connection_;
    ULONGLONG last_ = 0;
};

}  // namespace winhost
