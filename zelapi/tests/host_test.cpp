// The library against the simulated machine: the adapter orbx-hostd installs, the protocol
// driver's control device, its service started when the device cannot be opened, OID requests,
// a configuration write that restarts the adapter, and many requests from several threads.
#include "testing/radio_fixture.h"

#include "fake_aegis.h"
#include "testing/log_capture.h"

#include "zelapi/library.h"
#include "zelapi/zelapi.h"

#include "winhost/devices.h"
#include "winhost/memory.h"
#include "winhost/process.h"
#include "winhost/registry.h"

#include <array>
#include <atomic>
#include <thread>

namespace hostd_test {
namespace {

// zelListAdapters takes expressions, so the doubled backslash matches one backslash. The listing
// in ListConnectQueryAndDisconnect finds a lowercase component id with this uppercase pattern.
constexpr const char* usbAdapter = "USB\\\\VID_5E1B&PID_0A47";

// SetUp reads the simulated adapter's MAC from watcher_ and gives a fake supplicant an adapter of
// that MAC. It then attaches the library to the RadioTest host root, base_.
class ZelapiHostTest : public RadioTest {
protected:
    void SetUp() override
    {
        RadioTest::SetUp();
        // These tests are about the library and the machine: a supplicant that sees the adapter
        // stands in for the real one, and matches it without pausing.
        hostd::AdapterState state;
        // A failed ASSERT returns from SetUp before attached_ is set, so TearDown skips
        // detachLibrary.
        ASSERT_EQ(watcher_.current(&state), ERROR_SUCCESS);
        ASSERT_EQ(state.mac.size(), 6u);
        auto aegis = std::make_shared<FakeAegis>();
        FakeAegis::Mac mac{};
        std::copy(state.mac.begin(), state.mac.end(), mac.begin());
        aegis->addAdapter(mac, "ORBX420");
        zelapi::attachLibrary(true, reinterpret_cast<const void*>(0x1234), base_, fakeSupplicant(aegis));
        attached_ = true;
    }
    void TearDown() override
    {
        if (attached_)
            zelapi::detachLibrary(true);
        RadioTest::TearDown();
    }

    // Copies the descriptions and then frees the block the library allocated with GlobalFree.
    static std::vector<tZELAPI_ADAPTER_DESCRIPTION> list()
    {
        const char* ids[] = {usbAdapter};
        tZELAPI_ADAPTER_DESCRIPTION* block = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(zelListAdapters(ids, 1, &block, &count), 0);
        std::vector<tZELAPI_ADAPTER_DESCRIPTION> found(block, block + count);
        GlobalFree(block);
        return found;
    }
    void connect()
    {
        const auto found = list();
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(zelConnectByDescription(&found[0]), 0);
    }
    // Reads from keyPath_, which a test must set first. The result is nullopt when the key or the
    // value is missing. strnlen bounds the text by the bytes returned, so a value with no NUL
    // still ends within them.
    std::optional<std::string> value(const char* name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath_, KEY_READ, &key))
            return std::nullopt;
        char data[256] = {};
        DWORD size = sizeof data;
        const LONG e = RegQueryValueEx(key, name, nullptr, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        if (e)
            return std::nullopt;
        return std::string(data, strnlen(data, size));
    }
    bool logged(const std::string& message) const
    {
        const auto messages = log_.messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
    std::vector<std::string> linesStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> lines;
        for (const auto& m : log_.messages())
            if (m.starts_with(prefix))
                lines.push_back(m);
        return lines;
    }

    LogCapture log_;
    bool attached_ = false;
    std::string keyPath_;
};

TEST_F(ZelapiHostTest, ListConnectQueryAndDisconnect)
{
    const auto found = list();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].m_lpszNetCfgInstanceId, id_.c_str());
    EXPECT_STREQ(found[0].m_lpszDriverDesc, "VENTORA WideSpan(TM) 240 Wireless USB 2.0 Adapter ORBX420");
    EXPECT_STREQ(found[0].m_lpszComponentId, "usb\\vid_5e1b&pid_0a47");
    EXPECT_EQ(found[0].m_nBusType, 3);

    ASSERT_EQ(zelConnectByDescription(&found[0]), 0);
    EXPECT_TRUE(zelapi::library().binding()->vxk3x);
    std::array<unsigned char, 6> mac{};
    // Preset to a value the query must overwrite.
    uint32_t needed = 7;
    ASSERT_EQ(zelIssueQueryOid(OID_802_3_PERMANENT_ADDRESS, mac.data(), 6, &needed), 0);
    hostd::AdapterState state;
    ASSERT_EQ(watcher_.current(&state), ERROR_SUCCESS);
    EXPECT_EQ(std::vector<std::uint8_t>(mac.begin(), mac.end()), state.mac);

    std::array<unsigned char, 36> ssid{};
    // A 2-byte buffer for the SSID gives code 9, and needed reports the 36 bytes required.
    EXPECT_EQ(zelIssueQueryOid(OID_802_11_SSID, ssid.data(), 2, &needed), 9);
    EXPECT_EQ(needed, 36u);
    EXPECT_EQ(zelIssueSetOid(OID_802_11_SSID, ssid.data(), 8), 10) << "a short set is a failure, not a length";
    EXPECT_EQ(zelIssueQueryOid(0x0D01FFFF, ssid.data(), 36, &needed), 10) << "an OID the driver does not know";

    // An adapter that is not associated reports no network name.
    tZELAPI_ADAPTER_STATUS status{12, 7, 7};
    ASSERT_EQ(zelGetAdapterStatus(&status), 0);
    EXPECT_EQ(status.m_bHaveSsid, 0u);

    // The manager's own listing leaves its adapter out.
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(zelDisconnect(), 0);
    EXPECT_EQ(list().size(), 1u);
}

// Open authentication, no encryption and SSID "Cafe" together let the simulated adapter associate.
// The test waits for that before reading the status.
TEST_F(ZelapiHostTest, AssociatingShowsInTheAdapterStatus)
{
    connect();
    const std::uint32_t open = AuthOpen;
    const std::uint32_t disabled = EncryptionDisabled;
    ASSERT_EQ(zelIssueSetOid(OID_802_11_AUTHENTICATION_MODE, const_cast<std::uint32_t*>(&open), 4), 0);
    ASSERT_EQ(zelIssueSetOid(OID_802_11_ENCRYPTION_STATUS, const_cast<std::uint32_t*>(&disabled), 4), 0);
    auto name = ssid_bytes("Cafe");
    ASSERT_EQ(zelIssueSetOid(OID_802_11_SSID, name.data(), static_cast<uint32_t>(name.size())), 0);
    wait_for([](const hostd::AdapterState& s) { return s.link == "associated"; });

    // Cleared so the debug line checked below comes from the status call alone.
    log_.clear();
    tZELAPI_ADAPTER_STATUS status{12, 0, 0};
    ASSERT_EQ(zelGetAdapterStatus(&status), 0);
    EXPECT_EQ(status.m_bHaveSsid, 1u);
    EXPECT_TRUE(logged("Debug: OID_802_11_SSID reports an SSID of 'Cafe' (and a length of 4)."));
}

TEST_F(ZelapiHostTest, TheDriversServiceIsStartedWhenTheDeviceCannotBeOpened)
{
    {
        // The service is stopped and confirmed stopped first. connect() then succeeds only if the
        // library starts the service itself.
        SC_HANDLE service = OpenService(manager(), protocol_service, SERVICE_ALL_ACCESS);
        ASSERT_NE(service, nullptr);
        SERVICE_STATUS control{};
        ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &control)) << GetLastError();
        ASSERT_TRUE(wait_state(service, SERVICE_STOPPED));
        CloseServiceHandle(service);
    }
    connect();
    SC_HANDLE service = OpenService(manager(), protocol_service, SERVICE_QUERY_STATUS);
    EXPECT_EQ(status_of(service).dwCurrentState, SERVICE_RUNNING);
    CloseServiceHandle(service);
}

TEST_F(ZelapiHostTest, BindRetriesAgainstTheDevice)
{
    // The first two binds complete pending and fail as the driver fails them when it is busy.
    ASSERT_EQ(set_device_fault(protocol_service, IOCTL_BIND, 2, 5, ERROR_ARENA_TRASHED), ERROR_SUCCESS);
    connect();
    EXPECT_EQ(linesStartingWith("Warn: WARNING: GetOverlappedResult failed with ERROR_ARENA_TRASHED").size(), 2u);
    ASSERT_EQ(zelDisconnect(), 0);

    // Four of them, and the adapter is given up.
    const auto found = list();
    ASSERT_EQ(found.size(), 1u);
    // With four failing binds, connect fails after exactly four warnings. A fifth bind would have
    // succeeded, so four is where the library gives up.
    ASSERT_EQ(set_device_fault(protocol_service, IOCTL_BIND, 4, 5, ERROR_ARENA_TRASHED), ERROR_SUCCESS);
    log_.clear();
    EXPECT_EQ(zelConnectByDescription(&found[0]), 4);
    EXPECT_EQ(linesStartingWith("Warn: WARNING: GetOverlappedResult failed with ERROR_ARENA_TRASHED").size(), 4u);
    const auto errors = linesStartingWith("Error: zelConnectByDescription: ");
    ASSERT_EQ(errors.size(), 1u);
    // The error line names the adapter by its instance id.
    EXPECT_TRUE(errors[0].ends_with("The adapter denoted by '" + id_ + "' has departed.")) << errors[0];
    EXPECT_FALSE(zelapi::library().isConnected());
}

TEST_F(ZelapiHostTest, AConfigurationChangeRestartsTheAdapterAndReconnects)
{
    connect();
    keyPath_ = zelapi::library().binding()->keyPath;
    const std::weak_ptr<zelapi::ManagementBinding> before = zelapi::library().binding();
    DeviceWatcher devices;
    // Started before the configuration write, so the disable and enable it triggers are not
    // missed.
    ASSERT_EQ(devices.start(), ERROR_SUCCESS);

    log_.clear();
    // A size of 24 covers fewer fields than the 32-byte record, so no network density is written.
    // The fields after the size become the registry texts checked below.
    tZELAPI_VXK3X_CONFIG config{24, 0, 1, 0, 2, 3, 3, 0};
    ASSERT_EQ(zelSetVxk3xConfig(&config), 0) << ::testing::PrintToString(linesStartingWith("Error"));
    EXPECT_EQ(value("gChannelBondingMode"), "0");
    EXPECT_EQ(value("gCompressionMode"), "1");
    EXPECT_EQ(value("gConcatenationMode"), "0");
    EXPECT_EQ(value("gPowerUsage"), "1");
    EXPECT_EQ(value("gDot11Mode"), "3");
    EXPECT_EQ(value("gNwDensity"), std::nullopt) << "a 24-byte record has no density";
    EXPECT_TRUE(logged("Info: Note: Advanced Configuration of VXK3x chipsets requires resetting the adapter."));

    // The device went down and came up again, and the library holds it anew.
    DeviceChange change;
    // Each wait allows 5000 ms. Disable must come before enable.
    ASSERT_EQ(devices.wait(5000, &change), ERROR_SUCCESS);
    EXPECT_EQ(change.event, DeviceEvent::disabled);
    ASSERT_EQ(devices.wait(5000, &change), ERROR_SUCCESS);
    EXPECT_EQ(change.event, DeviceEvent::enabled);
    ASSERT_TRUE(zelapi::library().isConnected());
    // The weak pointer expires only when the library drops its old binding, so a reconnect must
    // have created a new one.
    EXPECT_TRUE(before.expired()) << "a new binding";
    const auto records = zelapi::library().monitor().records();
    // The first monitor record names this process as the adapter's manager.
    EXPECT_EQ(records[0].manager, GetCurrentProcessId());
    std::array<unsigned char, 6> mac{};
    uint32_t needed = 0;
    EXPECT_EQ(zelIssueQueryOid(OID_802_3_PERMANENT_ADDRESS, mac.data(), 6, &needed), 0);

    // Read back as written; and the Vxk form restarts it too.
    tZELAPI_VXK3X_CONFIG back{32, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_EQ(zelGetVxk3xConfig(&back), 0);
    EXPECT_EQ(back.m_nPowerSaveMode, 2);
    EXPECT_EQ(back.m_n80211Mode, 3);
    EXPECT_EQ(back.m_nNetworkDensity, 0);
    // Size 8 with mode 1, which is written as gDot11Mode "1".
    tZELAPI_VXK_CONFIG vxk{8, 1};
    log_.clear();
    ASSERT_EQ(zelSetVxkConfig(&vxk), 0);
    EXPECT_EQ(value("gDot11Mode"), "1");
    EXPECT_TRUE(logged("Info: Note: Configuration of VXK chipsets requires resetting the adapter."));
    // Only the disable is awaited here. The test then checks that the library still reports itself
    // connected.
    ASSERT_EQ(devices.wait(5000, &change), ERROR_SUCCESS);
    EXPECT_EQ(change.event, DeviceEvent::disabled);
    EXPECT_TRUE(zelapi::library().isConnected());
}

TEST_F(ZelapiHostTest, FourThreadsOfMixedRequestsOnOneAdapter)
{
    connect();
    constexpr int perThread = 10000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Four threads make 10000 requests each, 40000 in all. Because (i + t) % 4 differs per thread,
    // the threads issue different request kinds at the same step.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                std::array<unsigned char, 36> buffer{};
                uint32_t needed = 0;
                int result = 0;
                switch ((i + t) % 4) {
                case 0:
                    result = zelIssueQueryOid(OID_802_3_PERMANENT_ADDRESS, buffer.data(), 6, &needed);
                    break;
                case 1:
                    result = zelIssueQueryOid(OID_GEN_MEDIA_CONNECT_STATUS, buffer.data(), 4, &needed);
                    break;
                case 2: {
                    // Each thread writes its own threshold, 2000 to 2003. Only the result codes
                    // are checked, not the values read back.
                    const std::uint32_t threshold = 2000 + static_cast<std::uint32_t>(t);
                    std::memcpy(buffer.data(), &threshold, 4);
                    result = zelIssueSetOid(OID_802_11_RTS_THRESHOLD, buffer.data(), 4);
                    break;
                }
                default:
                    result = zelIssueQueryOid(OID_802_11_RTS_THRESHOLD, buffer.data(), 4, &needed);
                    break;
                }
                // Counted atomically because all four threads share failures.
                if (result != 0)
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace hostd_test
