// The host information library on a fresh machine per test: OS codes from host.json, adapter
// presence through the class key and the IP adapter list, IP information, the wireless dialog.
#include "hostinfo/hostinfo.h"
#include "hostinfo_internal.h"

#include "testing/cases.h"
#include "testing/fast_scenario.h"
#include "testing/hostd_fixture.h"
#include "testing/paths.h"
#include "testing/radio_fixture.h"
#include "testing/run_program.h"

#include "winhost/devices.h"
#include "winhost/error.h"
#include "winhost/host.h"
#include "winhost/hostd_client.h"
#include "winhost/iphlpapi.h"
#include "winhost/registry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace winhost;
using hostd_test::HostdTest;
using namespace winhost::ndis;

// This must name the same key the library walks, so that values written here are the ones it
// reads.
constexpr const char* classKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
// The hardware id the presence tests expect the default machine's adapter to answer to.
constexpr const char* hardwareId = "USB\\VID_5E1B&PID_0A47";

// ---- OS codes ----

struct OsCase : orbx_testing::NamedCase {
    // A version record's three fields and the code osCodeOf should give. The rows cover each
    // branch, including an unnamed 9x minor, NT 3.51, NT 5.3 and a major above 5.
    DWORD platform, major, minor;
    int code;
};

const OsCase osCases[] = {
    {{"win32s"}, 0, 3, 10, HOSTINFO_OS_WIN32S},
    {{"windows_95"}, 1, 4, 0, HOSTINFO_OS_WIN95},
    {{"windows_98"}, 1, 4, 10, HOSTINFO_OS_WIN98},
    {{"windows_me"}, 1, 4, 90, HOSTINFO_OS_WINME},
    {{"nine_x_unnamed"}, 1, 4, 20, HOSTINFO_OS_UNKNOWN},
    {{"nt_351"}, 2, 3, 51, HOSTINFO_OS_NT4},
    {{"nt_4"}, 2, 4, 0, HOSTINFO_OS_NT4},
    {{"windows_2000"}, 2, 5, 0, HOSTINFO_OS_WIN2000},
    {{"windows_xp"}, 2, 5, 1, HOSTINFO_OS_WINXP},
    {{"server_2003"}, 2, 5, 2, HOSTINFO_OS_WIN2003},
    {{"nt_5_3"}, 2, 5, 3, HOSTINFO_OS_UNKNOWN},
    {{"vista"}, 2, 6, 0, HOSTINFO_OS_UNKNOWN},
    {{"unknown_platform"}, 3, 5, 1, HOSTINFO_OS_UNKNOWN},
};

class OsCodeTest : public ::testing::TestWithParam<OsCase> {};

TEST_P(OsCodeTest, TableOfVersions)
{
    const OsCase& c = GetParam();
    OSVERSIONINFOEX v{};
    v.dwPlatformId = c.platform;
    v.dwMajorVersion = c.major;
    v.dwMinorVersion = c.minor;
    // osCodeOf reads only the platform and version numbers, so the rest of the record stays zero.
    EXPECT_EQ(hostinfo::osCodeOf(v), c.code);
}

INSTANTIATE_TEST_SUITE_P(Versions, OsCodeTest, ::testing::ValuesIn(osCases),
                         orbx_testing::CaseName{});

// The export as a program sees it, with the machine's Windows version in host.json.
class OsVersionExportTest : public ::testing::TestWithParam<OsCase> {
protected:
    orbx_testing::TempHostRoot host_{"orbx-hostinfo"};
};

TEST_P(OsVersionExportTest, GetOSVersionFollowsHostJson)
{
    const OsCase& c = GetParam();
    // The settings land in host.json under the temporary root host_, which each test gets afresh.
    HostSettings settings = host_settings();
    settings.version.platform = c.platform;
    settings.version.major = c.major;
    settings.version.minor = c.minor;
    save_host_settings(settings);
    // Each case runs a new process, because the export keeps the first OS code it computes for the
    // life of the process.
    const auto outcome = orbx_testing::run_program(orbx_testing::built("hostinfo_os_probe"), {});
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    // The probe prints the code and a newline; for example 5.1 on NT gives "6\n".
    EXPECT_EQ(outcome.out, std::to_string(c.code) + "\n");
}

const OsCase machineCases[] = {
    {{"windows_2000"}, 2, 5, 0, HOSTINFO_OS_WIN2000},
    {{"windows_xp"}, 2, 5, 1, HOSTINFO_OS_WINXP},
    {{"server_2003"}, 2, 5, 2, HOSTINFO_OS_WIN2003},
    {{"vista"}, 2, 6, 0, HOSTINFO_OS_UNKNOWN},
};

INSTANTIATE_TEST_SUITE_P(Machines, OsVersionExportTest, ::testing::ValuesIn(machineCases),
                         orbx_testing::CaseName{});

// ---- the adapter ----

struct PresentAdapter {
    std::string instanceId;       // NetCfgInstanceId
    std::string classSubkey;      // "0000", ...
    std::vector<BYTE> mac;
    std::string description;
    std::string address, gateway, mask;
};

// Gives an empty text when the key cannot be opened. An absent value leaves the zeroed buffer,
// which also reads as empty, and one byte always stays free for the terminator.
std::string readClassValue(const std::string& subkey, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(classKey) + "\\" + subkey, KEY_READ, &key))
        return {};
    char buffer[256] = {};
    DWORD size = sizeof buffer - 1;
    RegQueryValueEx(key, name, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return buffer;
}

// Plugs the machine's adapter in and reads what the class key and the IP list say of it.
PresentAdapter plug()
{
    PresentAdapter a;
    DeviceNode node;
    const DWORD plugged = plug_device("", &node);
    // When the adapter is already plugged in, the last enumerated node whose driver key starts
    // with the class key's GUID is taken.
    if (plugged == ERROR_ALREADY_EXISTS) {  // the machine starts with it plugged in
        std::vector<DeviceNode> nodes;
        EXPECT_EQ(enumerate_devices(&nodes, true), ERROR_SUCCESS);
        for (const DeviceNode& n : nodes)
            if (n.driver_key.starts_with("{4D36E972"))
                node = n;
    } else {
        EXPECT_EQ(plugged, ERROR_SUCCESS);
    }
    EXPECT_FALSE(node.driver_key.empty());
    // This takes the text after the last backslash, so a driver key ending in \0001 gives 0001.
    a.classSubkey = node.driver_key.substr(node.driver_key.rfind('\\') + 1);
    a.instanceId = readClassValue(a.classSubkey, "NetCfgInstanceId");
    // The buffer has room for 16 records; a longer list fails the expectation below.
    std::vector<BYTE> buffer(16 * sizeof(IP_ADAPTER_INFO));
    ULONG size = static_cast<ULONG>(buffer.size());
    EXPECT_EQ(GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size),
              ERROR_SUCCESS);
    for (auto* i = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()); i; i = i->Next) {
        // The instance id must match exactly. The description loses trailing spaces as in the
        // library's 9x path, and a later match overwrites an earlier one.
        if (a.instanceId != i->AdapterName)
            continue;
        a.mac.assign(i->Address, i->Address + i->AddressLength);
        a.description = i->Description;
        while (!a.description.empty() && a.description.back() == ' ')
            a.description.pop_back();
        a.address = i->IpAddressList.IpAddress.String;
        a.gateway = i->GatewayList.IpAddress.String;
        a.mask = i->IpAddressList.IpMask.String;
    }
    // Six bytes also show that the adapter was found in the IP list at all.
    EXPECT_EQ(a.mac.size(), 6u) << "the adapter is in the IP adapter list";
    return a;
}

class HostInfoTest : public HostdTest {
protected:
    void SetUp() override
    {
        HostdTest::SetUp();
        // The exports use this process's cached code, so the default machine must report XP for
        // ShowWZDlg to act and for IsAdapterWorking to take the NT path.
        ASSERT_EQ(GetOSVersion(), HOSTINFO_OS_WINXP) << "the default machine runs Windows XP";
    }

    // Creates the key when it is missing and stores a REG_SZ whose size counts the terminator.
    static void writeValue(const std::string& keyPath, const char* name, const std::string& text)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, keyPath, KEY_ALL_ACCESS, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>(text.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // Asks the daemon for the shell commands it has recorded; each call opens its own connection.
    static std::vector<hostd::ShellInvocation> shellInvocations()
    {
        hostd::Connection c;
        hostd::StatusReply status;
        EXPECT_EQ(c.open(false), ERROR_SUCCESS);
        EXPECT_EQ(c.call(hostd::StatusRequest{}, status), ERROR_SUCCESS);
        return status.shell_invocations;
    }
};

TEST_F(HostInfoTest, AnInstalledAdapterBoundToTheIpStackIsWorking)
{
    const PresentAdapter a = plug();
    EXPECT_NE(IsAdapterWorking(hardwareId), 0);
    EXPECT_NE(IsAdapterWorking("usb\\vid_5e1b&pid_0a47"), 0) << "ids compare in upper case";
    EXPECT_EQ(IsAdapterWorking("USB\\VID_5E1B&PID_0A48"), 0);
    // On a system the table does not serve, the answer is 0 even with the adapter installed.
    for (int code : {HOSTINFO_OS_WIN2003, HOSTINFO_OS_UNKNOWN, HOSTINFO_OS_NT4}) {
        SCOPED_TRACE(code);
        // Direct calls pass the code themselves and so bypass the cached one.
        EXPECT_FALSE(hostinfo::isAdapterWorking(code, hardwareId));
    }
    EXPECT_TRUE(hostinfo::isAdapterWorking(HOSTINFO_OS_WIN2000, hardwareId));
}

TEST_F(HostInfoTest, TheIdIsFoundInsideALongerComponentId)
{
    const PresentAdapter a = plug();
    writeValue(std::string(classKey) + "\\" + a.classSubkey, "ComponentId",
               "usb\\vid_5e1b&pid_0a47&rev_0001");
    EXPECT_NE(IsAdapterWorking(hardwareId), 0);
}

TEST_F(HostInfoTest, AnAdapterNotBoundToTheIpStackIsNotWorking)
{
    plug();
    DeviceNode node;
    ASSERT_EQ(unplug_device("", &node), ERROR_SUCCESS);  // the class key stays
    // The ComponentId still matches, but no adapter in the IP list carries the instance id.
    EXPECT_EQ(IsAdapterWorking(hardwareId), 0);
}

TEST_F(HostInfoTest, TwoInstancesOnlyTheSecondPresent)
{
    // A stale instance of an earlier installation comes first in the class key.
    writeValue(std::string(classKey) + "\\0000", "ComponentId", "usb\\vid_5e1b&pid_0a47");
    writeValue(std::string(classKey) + "\\0000", "NetCfgInstanceId",
               "{0BADF00D-0000-0000-0000-000000000000}");
    const PresentAdapter a = plug();
    // The present adapter must sit in another subkey, or the stale instance would have been
    // overwritten.
    ASSERT_NE(a.classSubkey, "0000");
    EXPECT_NE(IsAdapterWorking(hardwareId), 0);
}

TEST_F(HostInfoTest, WindowsNineXMatchesTheDriverDescription)
{
    const PresentAdapter a = plug();
    const std::string nineX = "System\\CurrentControlSet\\Services\\Class\\Net\\0003";
    writeValue(nineX, "MatchingDeviceId", "usb\\vid_5e1b&pid_0a47");
    // One extra character breaks the match, because the description must be equal, not merely
    // contained.
    writeValue(nineX, "DriverDesc", a.description + "X");
    EXPECT_FALSE(hostinfo::isAdapterWorking(HOSTINFO_OS_WIN98, hardwareId));
    writeValue(nineX, "DriverDesc", a.description);
    EXPECT_TRUE(hostinfo::isAdapterWorking(HOSTINFO_OS_WIN98, hardwareId));
    EXPECT_TRUE(hostinfo::isAdapterWorking(HOSTINFO_OS_WINME, hardwareId));
    // 95 has no path in isAdapterWorking, whatever the registry holds.
    EXPECT_FALSE(hostinfo::isAdapterWorking(HOSTINFO_OS_WIN95, hardwareId));
}

// The machine with the built-in networks on the air, to be associated with one of them.
class HostInfoOnAirTest : public hostd_test::RadioTest {
protected:
    void SetUp() override
    {
        RadioTest::SetUp();
        load(orbx_testing::fast_builtin_scenario());
        hostd::AdapterState state;
        ASSERT_EQ(watcher_.current(&state), ERROR_SUCCESS);
        // The instance id of the adapter the watcher reports; the test NIC attaches to it.
        id_ = state.net_cfg_instance_id;
    }
};

TEST_F(HostInfoOnAirTest, IpInformationOfAnAdapter)
{
    // CoffeeHouse: open, DHCP in 192.168.1.0/24 with the gateway at .1. The host number follows
    // the adapter's MAC 00:1D:5E:42:00:01: 2 + 0x420001 % 253 = 91.
    hostd_test::Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    nic.set_u32(OID_802_11_INFRASTRUCTURE_MODE, Infrastructure);
    nic.set_u32(OID_802_11_AUTHENTICATION_MODE, AuthOpen);
    nic.set_u32(OID_802_11_ENCRYPTION_STATUS, EncryptionDisabled);
    nic.set_ssid("CoffeeHouse");
    // The address must be in place before plug() reads the IP list, since plug() copies it from
    // there.
    ASSERT_EQ(wait_address().address, "192.168.1.91");

    const PresentAdapter a = plug();
    ASSERT_EQ(a.mac, (std::vector<BYTE>{0x00, 0x1D, 0x5E, 0x42, 0x00, 0x01}));
    char info[HOSTINFO_IP_INFORMATION];
    // 0xbd marks every byte that the call leaves unwritten.
    std::memset(info, 0xbd, sizeof info);
    ASSERT_EQ(GetIpInformation(a.mac.data(), info), 1);
    const char* expected[] = {"192.168.1.91", "192.168.1.1", "255.255.255.0"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(info + i * HOSTINFO_IP_TEXT, expected[i]);
    }
}

TEST_F(HostInfoTest, AnAddressNoAdapterHasGivesZeroAndZeroAddresses)
{
    const PresentAdapter a = plug();
    std::vector<BYTE> other = a.mac;
    // Flipping all bits of the last byte gives an address that no adapter has.
    other[5] ^= 0xff;
    char info[HOSTINFO_IP_INFORMATION];
    std::memset(info, 0xbd, sizeof info);
    EXPECT_EQ(GetIpInformation(other.data(), info), 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const char* slot = info + i * HOSTINFO_IP_TEXT;
        EXPECT_STREQ(slot, "0.0.0.0");
        // Nothing is written past the text's terminator.
        for (int j = 8; j < HOSTINFO_IP_TEXT; ++j)
            EXPECT_EQ(static_cast<unsigned char>(slot[j]), 0xbd) << j;
    }
}

TEST_F(HostInfoTest, TheWirelessDialogIsOpenedOnTheAdaptersConnection)
{
    const PresentAdapter a = plug();
    EXPECT_EQ(ShowWZDlg("USB\\VID_0000&PID_0000"), 0) << "no such adapter";
    EXPECT_TRUE(shellInvocations().empty());
    // Windows 2000 has no such dialog: the shell is not touched.
    EXPECT_FALSE(hostinfo::showWirelessDialog(HOSTINFO_OS_WIN2000, hardwareId));
    EXPECT_TRUE(shellInvocations().empty());

    // A mixed-case id still matches, since ids are compared in upper case.
    ASSERT_EQ(ShowWZDlg("usb\\VID_5E1B&PID_0A47"), 1);
    const auto invoked = shellInvocations();
    ASSERT_EQ(invoked.size(), 1u);
    EXPECT_EQ(invoked[0].folder, "{7007ACC7-3202-11D1-AAD2-00805FC1270E}");
    EXPECT_EQ(invoked[0].item, "::" + a.instanceId);
    EXPECT_EQ(invoked[0].command, hostinfo::wirelessDialogCommand);
    // The daemon records the calling process, which here is the test itself.
    EXPECT_EQ(invoked[0].pid, static_cast<std::uint32_t>(::getpid()));

    // The same record, as the command-line tool prints it, with the command number of
    // wirelessDialogCommand.
    const auto status = orbx_testing::run_program(orbx_testing::built("orbx-host"), {"status"});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_NE(status.out.find("command 24 on ::" + a.instanceId + " by process " +
                              std::to_string(::getpid())),
              std::string::npos)
        << status.out;
}

TEST_F(HostInfoTest, TheDialogOfAnAdapterThatIsNotPresentIsNotOpened)
{
    plug();
    DeviceNode node;
    ASSERT_EQ(unplug_device("", &node), ERROR_SUCCESS);
    // The class key still holds the instance after the unplug, yet the call must return 0 and no
    // shell command may be recorded.
    EXPECT_EQ(ShowWZDlg(hardwareId), 0);
    EXPECT_TRUE(shellInvocations().empty());
}

}  // namespace
