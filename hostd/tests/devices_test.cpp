/*
 * Tests the adapter's device node and its registry keys through the config manager and registry
 * calls that the hostd fixture serves. It covers install at first plug-in, unplug and re-plug, and
 * disable and enable, as seen through DeviceWatcher events and a fresh enumeration. The fixture
 * helpers turn registry reads into strings or numbers so mismatches print readably.
 */
#include "testing/hostd_fixture.h"

#include "winhost/devices.h"
#include "winhost/registry.h"

#include <regex>

namespace hostd_test {
namespace {

class DevicesTest : public HostdTest {
protected:
    // Expects exactly one device. If none is found it returns an empty DeviceNode so the calling
    // test keeps going and fails on its own checks.
    DeviceNode adapter()
    {
        std::vector<DeviceNode> nodes;
        EXPECT_EQ(enumerate_devices(&nodes, false), ERROR_SUCCESS);
        EXPECT_EQ(nodes.size(), 1u);
        return nodes.empty() ? DeviceNode{} : nodes.front();
    }
    // A failure returns a marker beginning with '<', such as "<no value>" or "<type 7>", instead
    // of throwing. Reading at most 510 bytes into a zeroed 512-byte buffer keeps the data
    // terminated. For REG_MULTI_SZ only the first string comes back, since the std::string stops
    // at the first NUL.
    static std::string text(const std::string& path, const char* name, DWORD want_type = REG_SZ)
    {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) != ERROR_SUCCESS)
            return "<no key>";
        char data[512] = {};
        DWORD size = sizeof data - 2, type = 0;
        LONG e = RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        if (e != ERROR_SUCCESS)
            return "<no value>";
        if (type != want_type)
            return "<type " + std::to_string(type) + ">";
        return data;
    }
    // When the key cannot be opened, the starting value is returned unchanged.
    static DWORD dword(const std::string& path, const char* name)
    {
        HKEY key = nullptr;
        DWORD value = 0xDEADBEEF, size = sizeof value, type = 0;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) == ERROR_SUCCESS) {
            RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(&value), &size);
            RegCloseKey(key);
        }
        return value;
    }
    static std::string class_key(const DeviceNode& d)
    {
        return "SYSTEM\\CurrentControlSet\\Control\\Class\\" + d.driver_key;
    }
};

// The class key must hold text values, with NetCfgInstanceId a braced upper-case GUID and
// HardwareID a multi-string whose first entry is QVE0000.
TEST_F(DevicesTest, AdapterIsInstalledAtFirstPlugIn)
{
    DeviceNode d = adapter();
    EXPECT_TRUE(d.present);
    EXPECT_TRUE(d.started);
    EXPECT_FALSE(d.disabled);
    EXPECT_EQ(d.instance_id.rfind("USB\\VID_5E1B&PID_0A47\\", 0), 0u) << d.instance_id;
    EXPECT_EQ(d.driver_key, "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000");
    EXPECT_EQ(d.class_guid, "{4D36E972-E325-11CE-BFC1-08002BE10318}");

    // The class key as the suite reads it: text values, the instance id a braced GUID.
    const std::string key = class_key(d);
    EXPECT_EQ(text(key, "ComponentId"), "usb\\vid_5e1b&pid_0a47");
    EXPECT_TRUE(std::regex_match(text(key, "NetCfgInstanceId"),
                                 std::regex("\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}")));
    EXPECT_EQ(text(key, "DriverDesc"), d.description);
    EXPECT_EQ(text(key, "BusType"), "15");
    EXPECT_EQ(text(key, "HardwareID", REG_MULTI_SZ), "QVE0000");
    // Each value must exist and be non-empty; a leading '<' means text returned one of its failure
    // markers.
    for (const char* value : {"DriverDate", "DriverVersion", "ProviderName"})
        EXPECT_FALSE(text(key, value).empty() || text(key, value)[0] == '<') << value;
    // The Enum key of the instance must point back to the same driver key and class GUID.
    const std::string enum_key = "SYSTEM\\CurrentControlSet\\Enum\\" + d.instance_id;
    EXPECT_EQ(text(enum_key, "Driver"), d.driver_key);
    EXPECT_EQ(text(enum_key, "ClassGUID"), d.class_guid);
}

// The class key's NetCfgInstanceId must outlive unplugging and re-plugging. While the device is
// unplugged, a present-only enumeration is empty, a second unplug gives
// ERROR_DEVICE_NOT_CONNECTED, and disabling gives CR_NO_SUCH_DEVNODE.
TEST_F(DevicesTest, UnplugAndPlugAreSeenAndTheClassKeyStays)
{
    DeviceWatcher watcher;
    ASSERT_EQ(watcher.start(), ERROR_SUCCESS);
    const DeviceNode before = adapter();
    const std::string instance = text(class_key(before), "NetCfgInstanceId");

    DeviceNode node;
    ASSERT_EQ(unplug_device("", &node), ERROR_SUCCESS);
    EXPECT_FALSE(node.present);
    DeviceChange change;
    ASSERT_EQ(watcher.wait(5000, &change), ERROR_SUCCESS);
    EXPECT_EQ(change.event, DeviceEvent::removal);
    EXPECT_EQ(change.instance_id, before.instance_id);
    EXPECT_EQ(text(class_key(before), "NetCfgInstanceId"), instance);
    std::vector<DeviceNode> present;
    ASSERT_EQ(enumerate_devices(&present, true), ERROR_SUCCESS);
    EXPECT_TRUE(present.empty());
    EXPECT_EQ(unplug_device(before.instance_id, &node), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(CM_Disable_DevNode(before.devinst, CM_DISABLE_POLITE), CR_NO_SUCH_DEVNODE);

    ASSERT_EQ(plug_device(before.instance_id, &node), ERROR_SUCCESS);
    ASSERT_EQ(watcher.wait(5000, &change), ERROR_SUCCESS);
    EXPECT_EQ(change.event, DeviceEvent::arrival);
    EXPECT_EQ(node.driver_key, before.driver_key) << "re-plugging does not reinstall";
    EXPECT_EQ(text(class_key(before), "NetCfgInstanceId"), instance);
    // Plugging again while present and plugging an unknown id both fail. The zero-timeout wait
    // then returns WAIT_TIMEOUT, proving those failures posted no event.
    EXPECT_EQ(plug_device("", &node), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(plug_device("USB\\VID_0000&PID_0000\\X", &node), ERROR_NOT_FOUND);
    EXPECT_EQ(watcher.wait(0, &change), WAIT_TIMEOUT);
}

// Disabling sets bit 1 of ConfigFlags in the Enum key. Closing the manager and stopping the daemon
// plays a restart, after which the device must still read as disabled. A new watcher then sees the
// enable event, which clears the bit.
TEST_F(DevicesTest, DisableAndEnableAreSeenAndKept)
{
    DeviceWatcher watcher;
    ASSERT_EQ(watcher.start(), ERROR_SUCCESS);
    const DeviceNode d = adapter();
    const std::string enum_key = "SYSTEM\\CurrentControlSet\\Enum\\" + d.instance_id;

    ASSERT_EQ(CM_Disable_DevNode(d.devinst, CM_DISABLE_POLITE), CR_SUCCESS);
    DeviceChange change;
    ASSERT_EQ(watcher.wait(5000, &change), ERROR_SUCCESS);
    EXPECT_EQ(change.event, DeviceEvent::disabled);
    DeviceNode now = adapter();
    EXPECT_TRUE(now.disabled);
    EXPECT_FALSE(now.started);
    EXPECT_TRUE(now.present);
    EXPECT_EQ(dword(enum_key, "ConfigFlags") & 1, 1u);

    // Disabled is kept across a restart of the machine.
    close_manager();
    stop_daemon();
    EXPECT_TRUE(adapter().disabled);

    DeviceWatcher second;
    ASSERT_EQ(second.start(), ERROR_SUCCESS);
    ASSERT_EQ(CM_Enable_DevNode(d.devinst, 0), CR_SUCCESS);
    ASSERT_EQ(second.wait(5000, &change), ERROR_SUCCESS);
    EXPECT_EQ(change.event, DeviceEvent::enabled);
    EXPECT_TRUE(adapter().started);
    EXPECT_EQ(dword(enum_key, "ConfigFlags") & 1, 0u);

    // Devnode 0 and the unknown 42 give CR_INVALID_DEVNODE, and flag 0x80 on a real node gives
    // CR_INVALID_FLAG.
    EXPECT_EQ(CM_Disable_DevNode(0, 0), CR_INVALID_DEVNODE);
    EXPECT_EQ(CM_Enable_DevNode(42, 0), CR_INVALID_DEVNODE);
    EXPECT_EQ(CM_Disable_DevNode(d.devinst, 0x80), CR_INVALID_FLAG);
}

}  // namespace
}  // namespace hostd_test
