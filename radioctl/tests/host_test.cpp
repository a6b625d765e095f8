// The library against the simulated machine, in the test's own process: binding, presence
// across unplug and re-plug, surveys of a scenario's networks, association with open and WEP
// networks through the RT_ calls, link status and counters, the host's wireless service and the
// IP address release.
#include "testing/radio_fixture.h"

#include "radioctl/radioctl.h"
#include "state.h"

#include "zelapi/library.h"

#include "winhost/devices.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <map>
#include <string>
#include <vector>

namespace hostd_test {
namespace {

// Each test starts from reset library state, with the zelapi library attached over the fixture's
// simulated machine. The radio is stopped and the library detached only if that attach happened.
class RadioctlHostTest : public RadioTest {
protected:
    void SetUp() override
    {
        RadioTest::SetUp();
        // A fatal failure in the base setup leaves attached_ false, so TearDown skips RT_Stop and
        // the detach.
        if (HasFatalFailure())
            return;
        // Library state is reset before attaching and again after detaching, so nothing one test
        // leaves behind reaches the next.
        radioctl::resetState();
        zelapi::attachLibrary(true, reinterpret_cast<const void*>(0x1234), base_);
        attached_ = true;
    }
    void TearDown() override
    {
        if (attached_) {
            // RT_Stop runs while the library is still attached, before it is detached.
            RT_Stop();
            zelapi::detachLibrary(true);
        }
        radioctl::resetState();
        RadioTest::TearDown();
    }

    // Starts a scan and reads it once the adapter has finished it.
    std::vector<RT_BSS_ENTRY> survey()
    {
        // The scan count is read before the scan starts, so the wait ends on this scan finishing
        // and not on an earlier one.
        hostd::AdapterState before;
        EXPECT_EQ(watcher_.current(&before), ERROR_SUCCESS);
        EXPECT_EQ(RT_SiteSurveyBegin(), 1);
        wait_for([&](const hostd::AdapterState& s) { return s.scans_done > before.scans_done; });
        std::vector<RT_BSS_ENTRY> records(RT_MAX_BSS);
        const int n = RT_SiteSurveyEx(records.data());
        EXPECT_GT(n, 0);
        // A zero or negative count gives an empty list; otherwise the list is cut down to the
        // records written.
        records.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return records;
    }
    // Keys are the BSSID as upper-case, colon-separated hex: 17 characters plus the terminator. A
    // BSSID seen twice keeps only its later record, so a map smaller than the list reveals a
    // duplicate.
    static std::map<std::string, RT_BSS_ENTRY> byBssid(const std::vector<RT_BSS_ENTRY>& records)
    {
        std::map<std::string, RT_BSS_ENTRY> out;
        for (const RT_BSS_ENTRY& r : records) {
            char text[18];
            std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", r.m_Bssid[0], r.m_Bssid[1],
                          r.m_Bssid[2], r.m_Bssid[3], r.m_Bssid[4], r.m_Bssid[5]);
            out[text] = r;
        }
        return out;
    }

    hostd::AdapterState waitLink(const char* link)
    {
        const std::string wanted = link;
        // Waits through the fixture's wait_for until the link text matches; callers check the link
        // again themselves.
        return wait_for([&](const hostd::AdapterState& s) { return s.link == wanted; });
    }

    // The profile apply sequence of an open network.
    static void joinOpen(const char* ssid)
    {
        RT_Disassociate();
        RT_SetNetworkType(1);
        RT_SetPrivacy(0);
        RT_SetAuthenticaionMode(0);
        // In every join sequence of these tests the SSID is set last, after every other setting.
        RT_SetSSID(ssid);
    }
    // ... and of a WEP network: every slot is set, empty ones included.
    static void joinWep(const char* ssid, int authMode, int txKey, const std::vector<std::uint8_t>& key)
    {
        RT_Disassociate();
        RT_SetNetworkType(1);
        RT_SetAuthenticaionMode(authMode);
        for (int i = 0; i < 4; ++i)
            RT_SetWEPKey(i, i == txKey ? static_cast<uint32_t>(key.size()) : 0, key.data());
        RT_SetDefaultKeyID(txKey);
        RT_SetEncryptionStatus(0);
        RT_SetPrivacy(1);
        RT_SetSSID(ssid);
    }

    bool attached_ = false;
};

TEST_F(RadioctlHostTest, BindsTheListedAdapter)
{
    auto list = std::make_unique<RT_ADAPTER_LIST>();
    RT_GetAdapterList(list.get());
    ASSERT_EQ(list->m_nCount, 1u);
    EXPECT_STREQ(list->m_szDescription[0], "VENTORA WideSpan(TM) 240 Wireless USB 2.0 Adapter ORBX420");

    RT_SetDefaultAdapterIndex(1);
    EXPECT_FALSE(RT_Initialize()) << "one adapter: index 1 is not listed";
    RT_SetDefaultAdapterIndex(0);
    ASSERT_TRUE(RT_Initialize());
    // Binding at index 0 stores the fixture adapter's instance id in the library state.
    EXPECT_EQ(std::string(radioctl::state().instanceId), id_);

    hostd::AdapterState state;
    ASSERT_EQ(watcher_.current(&state), ERROR_SUCCESS);
    std::uint8_t mac[7];
    RT_GetMacAddress(mac);
    // Only the first six bytes of the seven-byte buffer are compared with the adapter's MAC.
    EXPECT_EQ(std::vector<std::uint8_t>(mac, mac + 6), state.mac);

    // After RT_Stop the library is unbound; the reads below go through that path, and media status
    // reports 0.
    RT_Stop();
    std::int32_t encryption = -1, auth = -1;
    RT_GetStatusSecurityInfo(&encryption, &auth);
    EXPECT_EQ(RT_GetStatusMediaStatus(), 0) << "unbound: requests fail";
}

TEST_F(RadioctlHostTest, PresenceFollowsUnplugAndPlug)
{
    ASSERT_TRUE(RT_Initialize());
    EXPECT_FALSE(RT_IsUnplug());
    EXPECT_EQ(std::string(radioctl::state().ipAdapterName), id_);

    winhost::DeviceNode node;
    // The device node is kept so that the same instance can be plugged back in below.
    ASSERT_EQ(winhost::unplug_device("", &node), ERROR_SUCCESS);
    EXPECT_TRUE(RT_IsUnplug()) << "the class key stays, the IP list no longer has it";
    auto list = std::make_unique<RT_ADAPTER_LIST>();
    RT_GetAdapterList(list.get());
    EXPECT_EQ(list->m_nCount, 0u);
    RT_Stop();
    EXPECT_FALSE(RT_Initialize()) << "nothing listed";

    // Plugging the same instance id back in makes the adapter present and bindable again.
    ASSERT_EQ(winhost::plug_device(node.instance_id, &node), ERROR_SUCCESS);
    EXPECT_FALSE(RT_IsUnplug());
    EXPECT_TRUE(RT_Initialize());
}

TEST_F(RadioctlHostTest, SurveyOfTheScenario)
{
    ASSERT_TRUE(RT_Initialize());
    const auto records = survey();
    EXPECT_EQ(records.size(), heard_networks);
    const auto seen = byBssid(records);
    // The map folds repeated BSSIDs, so equal sizes mean no BSSID appears twice.
    ASSERT_EQ(seen.size(), records.size()) << "one record per BSSID";
    EXPECT_EQ(seen.count("02:00:00:00:00:0C"), 0u) << "too far to be heard";

    const struct {
        const char* bssid;
        const char* ssid;
        int channel, band, privacy, infrastructure;
        std::uint32_t flags;
    } cases[] = {
        {"02:00:00:00:00:01", "Cafe", 6, RT_BAND_G, 0, 1, 0},
        {"02:00:00:00:00:04", "WepOpen", 1, RT_BAND_B, 1, 1, 0},
        {"02:00:00:00:00:05", "WepShared", 4, RT_BAND_B, 1, 1, 0},
        {"02:00:00:00:00:06", "Wpa", 11, RT_BAND_G, 1, 1, RT_CIPHER_WPA_TKIP},
        {"02:00:00:00:00:07", "Wpa2", 1, RT_BAND_G, 1, 1, RT_CIPHER_RSN_CCMP},
        {"02:00:00:00:00:08", "Corp", 6, RT_BAND_G, 1, 1, RT_CIPHER_RSN_CCMP},
        {"02:00:00:00:00:09", "", 3, RT_BAND_G, 0, 1, 0},
        {"02:00:00:00:00:0A", "Cell", 11, RT_BAND_G, 0, 0, 0},
    };
    // Each row lists the fields expected for one BSSID; the row with an empty SSID is checked like
    // any other.
    for (const auto& c : cases) {
        auto it = seen.find(c.bssid);
        ASSERT_NE(it, seen.end()) << c.bssid;
        const RT_BSS_ENTRY& r = it->second;
        EXPECT_STREQ(r.m_szSsid, c.ssid) << c.bssid;
        EXPECT_EQ(r.m_nChannel, c.channel) << c.bssid;
        EXPECT_EQ(r.m_nBand, static_cast<std::uint32_t>(c.band)) << c.bssid;
        EXPECT_EQ(r.m_nPrivacy, c.privacy) << c.bssid;
        EXPECT_EQ(r.m_nInfrastructureMode, c.infrastructure) << c.bssid;
        EXPECT_EQ(r.m_dwCipherFlags, c.flags) << c.bssid;
        // Security reads 2 whenever a cipher flag is set and 0 otherwise, WEP networks included.
        EXPECT_EQ(r.m_nSecurity, c.flags ? 2u : 0u) << c.bssid;
    }
    // These values match signalPercent's cases, where -80 dBm gives 60 and each dBm above that
    // adds one, up to 100.
    EXPECT_EQ(seen.at("02:00:00:00:00:01").m_nSignal, 90) << "-50 dBm";
    EXPECT_EQ(seen.at("02:00:00:00:00:09").m_nSignal, 70) << "-70 dBm";
}

TEST_F(RadioctlHostTest, SurveyKeepsTheFirstHundredNetworks)
{
    std::string json = R"({"timing": {"scan_ms": 200, "associate_ms": 10, "dhcp_ms": 20, "beacon_check_ms": 20},
                           "networks": [)";
    for (int i = 0; i < 150; ++i) {
        char entry[200];
        std::snprintf(entry, sizeof entry,
                      R"(%s{"ssid": "net%03d", "bssid": "02:00:00:00:%02X:%02X", "channel": %d, "rssi": -60})",
                      i ? "," : "", i, i >> 8, i & 0xFF, 1 + i % 13);
        json += entry;
    }
    json += "]}";
    load(json);
    ASSERT_TRUE(RT_Initialize());
    hostd::AdapterState before;
    ASSERT_EQ(watcher_.current(&before), ERROR_SUCCESS);
    ASSERT_EQ(RT_SiteSurveyBegin(), 1);
    wait_for([&](const hostd::AdapterState& s) { return s.scans_done > before.scans_done; });
    std::vector<RT_BSS_ENTRY> records(RT_MAX_BSS);
    // Only 100 of the 150 networks come back.
    EXPECT_EQ(RT_SiteSurveyEx(records.data()), 100);
    std::map<std::string, int> names;
    // Counting names rather than records shows that the 100 kept records are different networks.
    for (const auto& r : records)
        ++names[r.m_szSsid];
    EXPECT_EQ(names.size(), 100u) << "100 different networks";
}

TEST_F(RadioctlHostTest, JoinsAnOpenNetworkAndReadsTheLink)
{
    ASSERT_TRUE(RT_Initialize());
    ASSERT_TRUE(RT_EnableWirelessMode(false, true, true));
    joinOpen("Cafe");
    const auto state = waitLink("associated");
    // The link is checked again so that a failure prints the refusal the adapter gave.
    ASSERT_EQ(state.link, "associated") << state.refusal;

    EXPECT_EQ(RT_GetStatusMediaStatus(), 1);
    std::int32_t connected = -1, mode = -1;
    char ssid[33] = {};
    std::uint8_t bssid[6] = {};
    RT_GetStatusLinkInfo(&connected, &mode, ssid, bssid);
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(mode, 1);
    EXPECT_STREQ(ssid, "Cafe");
    EXPECT_EQ(std::vector<std::uint8_t>(bssid, bssid + 6), (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 1}));
    char name[33] = {};
    RT_GetSSID(name);
    EXPECT_STREQ(name, "Cafe");

    std::int32_t percent = 0;
    RT_GetStatusSignalInfo(&percent);
    EXPECT_EQ(percent, 90);
    std::int32_t first = -1, channel = -1;
    RT_GetStatusChannelInfo(&first, &channel);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(channel, 6);
    EXPECT_EQ(RT_GetBssWirelessMode(), RT_BAND_G);
    EXPECT_GT(RT_GetStatusDynamicRate(), 0);
    std::int32_t tx = 0, rx = 0, third = 0, fourth = 0;
    RT_GetRates(&tx, &rx, &third, &fourth);
    EXPECT_GT(tx, 0);
    EXPECT_EQ(tx, RT_GetStatusDynamicRate());
    char code[3] = {};
    RT_GetCountryCode(code);
    EXPECT_EQ(std::string(code, 2), "US");

    // Traffic: the counters grow while associated (the machine has no event for them, so they
    // are polled, for a bounded time).
    wait_address();
    RT_STATISTICS stats{};
    RT_EXT_STATISTICS bytes{};
    // Polls every 50 ms for at most 100 rounds, about five seconds, until ten frames have come in
    // and at least one has gone out.
    for (int i = 0; i < 100 && (stats.m_dwRcvOk < 10 || stats.m_dwXmitOk == 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        RT_GetStatistics(&stats);
    }
    RT_GetExtendedStatistics(&bytes);
    EXPECT_GE(stats.m_dwRcvOk, 10u);
    EXPECT_GT(stats.m_dwXmitOk, 0u);
    // The three kinds are asked after the total, so they have at least as many frames.
    EXPECT_GE(stats.m_dwRcvFrames, stats.m_dwRcvOk);
    // This check assumes each received frame carries at least 64 bytes.
    EXPECT_GE(bytes.m_ullBytesReceived, 64u * stats.m_dwRcvOk);
    EXPECT_GT(bytes.m_ullBytesSent, 0u);

    // The address goes with a release of this adapter's interface.
    EXPECT_FALSE(RT_IsUnplug());  // learns the IP adapter name
    RT_ReNewIPAddress(1, 0);
    // The release shows up as the adapter's address turning to 0.0.0.0.
    const auto released = wait_for([](const hostd::AdapterState& s) { return s.address == "0.0.0.0"; });
    EXPECT_EQ(released.address, "0.0.0.0");

    RT_Disassociate();
    // After disassociation the link returns to idle and media status reads 0.
    waitLink("idle");
    EXPECT_EQ(RT_GetStatusMediaStatus(), 0);
}

TEST_F(RadioctlHostTest, JoinsWepNetworksOnlyWithTheirKey)
{
    ASSERT_TRUE(RT_Initialize());
    // Thirteen bytes make a 104-bit key.
    const std::vector<std::uint8_t> openKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    const struct {
        const char* ssid;
        int auth, txKey;
        std::vector<std::uint8_t> key;
        const char* link;
    } cases[] = {
        {"WepOpen", 2, 0, openKey, "associated"},
        {"WepOpen", 2, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14}, "refused"},
        {"WepShared", 1, 1, {0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, "associated"},
        {"WepShared", 1, 0, {0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, "refused"},
    };
    // The cases run in order on one binding. Each joinWep starts with RT_Disassociate, so an
    // earlier association does not carry over. Each refused row differs from its accepted row only
    // in the last key byte or in the transmit slot.
    for (const auto& c : cases) {
        joinWep(c.ssid, c.auth, c.txKey, c.key);
        const auto state = settle();
        EXPECT_EQ(state.link, c.link) << c.ssid << " " << state.refusal;
        if (state.link == "associated") {
            EXPECT_EQ(RT_GetStatusMediaStatus(), 1);
            EXPECT_EQ(RT_GetBssWirelessMode(), RT_BAND_B);
            std::int32_t encryption = -1, auth = -1;
            RT_GetStatusSecurityInfo(&encryption, &auth);
            EXPECT_EQ(encryption, 0);
            // The reported authentication mode matches the one that was set.
            EXPECT_EQ(auth, c.auth);
        }
    }
}

TEST_F(RadioctlHostTest, PassphraseKeysJoinANetworkKeyedWithThem)
{
    // A network whose 104-bit key is the one the passphrase gives.
    std::uint8_t key[13];
    // Fills 13 bytes from the passphrase; the scenario loaded below is keyed with exactly these
    // bytes.
    RT_Passphrase128("orbx420", key);
    char hexKey[27];
    for (int i = 0; i < 13; ++i)
        std::snprintf(hexKey + 2 * i, 3, "%02x", key[i]);
    load(std::string(R"({"timing": {"scan_ms": 200, "associate_ms": 10, "dhcp_ms": 20, "beacon_check_ms": 20},
                        "networks": [{"ssid": "Phrase", "bssid": "02:00:00:00:01:01", "channel": 1, "rssi": -50,
                                      "security": "wep", "wep_keys": [")") + hexKey + R"("]}]})");
    ASSERT_TRUE(RT_Initialize());
    RT_Disassociate();
    RT_SetNetworkType(1);
    RT_SetAuthenticaionMode(2);
    RT_SetDefaultKeyID(0);  // slot 0 holds the passphrase key
    RT_SetEncryptionStatus(0);
    RT_SetPrivacy(1);
    RT_SetSSID("Phrase");
    EXPECT_EQ(settle().link, "associated");
}

TEST_F(RadioctlHostTest, JoinsAWpaPskNetworkThroughTheSupplicant)
{
    ASSERT_TRUE(RT_Initialize());
    RT_Disassociate();
    RT_SetNetworkType(1);
    // The passphrase goes to the library's WPA call before the SSID is set.
    RT_WPA(4, "wpa passphrase 1");
    std::uint32_t infrastructure = 1;
    // A raw four-byte set of the value 1 through RT_SetOID.
    RT_SetOID(0x0D010108, &infrastructure, 4);
    RT_SetAuthenticaionMode(4);
    RT_SetEncryptionStatus(5);
    RT_SetSSID("Wpa");
    // Waits for either outcome under a longer limit than the other waits, so a refusal ends the
    // wait early and is reported.
    const auto state = wait_for([](const hostd::AdapterState& s) {
        return s.link == "associated" || s.link == "refused";
    }, 10000);
    EXPECT_EQ(state.link, "associated") << state.refusal;
    EXPECT_EQ(RT_GetStatusMediaStatus(), 1);
}

TEST_F(RadioctlHostTest, HandsTheAdapterToTheWirelessServiceAndBack)
{
    ASSERT_TRUE(RT_Initialize());
    SC_HANDLE wzc = OpenService(manager(), "WZCSVC", SERVICE_ALL_ACCESS);
    ASSERT_NE(wzc, nullptr);
    ASSERT_TRUE(wait_state(wzc, SERVICE_RUNNING));
    // The running service took the adapter up with its default flags.
    wait_for([&](const hostd::AdapterState&) { return RT_IsXPConfig(); }, 2000);
    EXPECT_TRUE(RT_IsXPConfig());

    RT_EnableZeroConfig(false);
    EXPECT_FALSE(RT_IsXPConfig());
    EXPECT_TRUE(wait_state(wzc, SERVICE_RUNNING)) << "started again";

    // Stopped beforehand: the flag changes and the service is started.
    SERVICE_STATUS status{};
    // The service is stopped first, so enabling below must both set the flag and start the
    // service.
    ASSERT_TRUE(ControlService(wzc, SERVICE_CONTROL_STOP, &status));
    ASSERT_TRUE(wait_state(wzc, SERVICE_STOPPED));
    RT_EnableZeroConfig(true);
    EXPECT_TRUE(RT_IsXPConfig());
    EXPECT_TRUE(wait_state(wzc, SERVICE_RUNNING));
    CloseServiceHandle(wzc);
}

}  // namespace
}  // namespace hostd_test
