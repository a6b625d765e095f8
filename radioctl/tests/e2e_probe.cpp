// A program on libradioctl.so as the utility uses it: binds the adapter, scans, joins an open
// network and then a WEP network, and reads the link. Prints one "name value" line per finding
// for the test that runs it; ends with "done".
#include "radioctl/radioctl.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Polls the adapter until the condition holds; the machine's timings are seconds at most.
bool eventually(const std::function<bool()>& done, int timeoutMs)
{
    // The condition is checked once before any sleep and then every 100 ms. With a 10000 ms
    // timeout that makes up to 101 checks. A timeout returns false, and the callers print that as
    // 0.
    for (int waited = 0; waited <= timeoutMs; waited += 100) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void printLink()
{
    // These starting values are printed for any output that the call leaves as it was.
    std::int32_t connected = 0, mode = -1;
    char ssid[33] = {};
    std::uint8_t bssid[6] = {};
    RT_GetStatusLinkInfo(&connected, &mode, ssid, bssid);
    std::printf("link %d %d %s %02X:%02X:%02X:%02X:%02X:%02X\n", connected, mode, ssid, bssid[0], bssid[1],
                bssid[2], bssid[3], bssid[4], bssid[5]);
    std::int32_t encryption = -1, auth = -1;
    RT_GetStatusSecurityInfo(&encryption, &auth);
    std::printf("security %d %d\n", encryption, auth);
    std::printf("band %d\n", RT_GetBssWirelessMode());
}

bool connectedTo(const char* name)
{
    char ssid[33] = {};
    std::int32_t connected = 0, mode = 0;
    std::uint8_t bssid[6];
    RT_GetStatusLinkInfo(&connected, &mode, ssid, bssid);
    // Both a connected state of 1 and an exact name match are needed, so a link to another network
    // does not count.
    return connected == 1 && std::strcmp(ssid, name) == 0;
}

}  // namespace

int main()
{
    auto list = std::make_unique<RT_ADAPTER_LIST>();
    RT_GetAdapterList(list.get());
    std::printf("adapters %u\n", list->m_nCount);
    if (!RT_Initialize()) {
        std::printf("initialize failed\n");
        return 1;
    }
    std::printf("unplugged %d\n", RT_IsUnplug() ? 1 : 0);
    char mac[18] = {};
    RT_GetMacAddressString(mac);
    std::printf("mac %s\n", mac);

    std::printf("scan %d\n", RT_SiteSurveyBegin());
    std::vector<RT_BSS_ENTRY> records(RT_MAX_BSS);
    int count = -1;
    // Polling stops at 9 or more records or after 10 s. count keeps the last result, which is -1
    // if every query failed, and in that case the loop below prints no network.
    eventually([&] { return (count = RT_SiteSurveyEx(records.data())) >= 9; }, 10000);
    std::printf("survey %d\n", count);
    for (int i = 0; i < count; ++i) {
        const RT_BSS_ENTRY& r = records[static_cast<std::size_t>(i)];
        // A hidden network's empty name is printed as "-" so that its line still has six fields
        // and can be matched exactly.
        std::printf("network %s %u %u %u 0x%02x %u\n", r.m_szSsid[0] ? r.m_szSsid : "-", r.m_nChannel,
                    r.m_nBand, r.m_nPrivacy, r.m_dwCipherFlags, r.m_nSecurity);
    }

    // The link is dropped and the security settings are made before RT_SetSSID, which is called
    // last with everything in place.
    RT_Disassociate();
    RT_SetNetworkType(1);
    RT_SetPrivacy(0);
    RT_SetAuthenticaionMode(0);
    RT_SetSSID("CoffeeHouse");
    std::printf("open %d\n", eventually([] { return connectedTo("CoffeeHouse"); }, 5000) ? 1 : 0);
    printLink();
    std::int32_t percent = 0;
    RT_GetStatusSignalInfo(&percent);
    std::printf("signal %d\n", percent);
    RT_STATISTICS stats{};
    // The wait ends on the first received frame. A timeout is not checked, and the stats line is
    // printed either way.
    eventually([&] { RT_GetStatistics(&stats); return stats.m_dwRcvOk > 0; }, 5000);
    RT_EXT_STATISTICS bytes{};
    RT_GetExtendedStatistics(&bytes);
    std::printf("stats %u %u %llu\n", stats.m_dwXmitOk, stats.m_dwRcvOk,
                static_cast<unsigned long long>(bytes.m_ullBytesReceived));

    // A 13-byte key, the length that slot 0 is given below.
    const std::uint8_t key[13] = {0x6f, 0x72, 0x62, 0x78, 0x34, 0x32, 0x30, 0x62, 0x69, 0x6e, 0x6b, 0x65, 0x79};
    RT_Disassociate();
    // The network type is set before RT_SetDefaultKeyID because that call picks the key index form
    // from the remembered network type.
    RT_SetNetworkType(1);
    RT_SetAuthenticaionMode(2);
    // Slot 0 gets the 13-byte key and the other three slots get a length of 0.
    for (int i = 0; i < 4; ++i)
        RT_SetWEPKey(i, i == 0 ? 13 : 0, key);
    RT_SetDefaultKeyID(0);
    RT_SetEncryptionStatus(0);
    RT_SetPrivacy(1);
    RT_SetSSID("Library");
    std::printf("wep %d\n", eventually([] { return connectedTo("Library"); }, 5000) ? 1 : 0);
    printLink();

    // RT_Stop ends the binding that RT_Initialize made.
    RT_Stop();
    std::printf("done\n");
    return 0;
}
