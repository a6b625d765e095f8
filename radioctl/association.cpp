// Site survey, network name and access point, network type, ad hoc channel, disassociation and
// the band in use.
#include "oid.h"
#include "radioctl/radioctl.h"
#include "state.h"
#include "radioctl/survey.h"

#include "winhost/clock.h"
#include "winhost/ndis.h"

#include <cstring>
#include <new>
#include <span>
#include <vector>

namespace radioctl {

namespace {

using namespace winhost::ndis;

constexpr std::uint32_t firstListBuffer = 124;
// A driver's "bytes needed" is not trusted beyond this: 100 networks with every element they
// can carry take well under a megabyte.
constexpr std::uint32_t largestList = 4u << 20;

// The scan list as the driver answers it, asking again with the size it reports for as long as
// it answers that the buffer is too short. Empty when a query fails.
std::vector<std::uint8_t> queryBssidList()
{
    std::vector<std::uint8_t> buffer(firstListBuffer);
    std::uint32_t needed = 0;
    int result = zelIssueQueryOid(OID_802_11_BSSID_LIST, buffer.data(), firstListBuffer, &needed);
    for (bool retry = false; result == ZELAPI_BAD_BUFFER_LENGTH; retry = true) {
        if (needed > largestList)
            return {};
        // The list grew between the two queries: give the driver a moment before asking again.
        // The usual case, a size query and a read, pays no pause.
        if (retry)
            winhost::Sleep(10);
        // Room for what the driver asked for, plus the size of the first attempt.
        const std::uint32_t size = firstListBuffer + needed;
        buffer.assign(size, 0);
        result = zelIssueQueryOid(OID_802_11_BSSID_LIST, buffer.data(), size, &needed);
        if (result != ZELAPI_SUCCESS && result != ZELAPI_BAD_BUFFER_LENGTH)
            return {};
    }
    if (result != ZELAPI_SUCCESS)
        return {};
    return buffer;
}

}  // namespace

}  // namespace radioctl

extern "C" {

int32_t RT_SiteSurveyBegin(void)
{
    return radioctl::setOid(winhost::ndis::OID_802_11_BSSID_LIST_SCAN, nullptr, 0) == ZELAPI_SUCCESS ? 1 : 0;
}

int32_t RT_SiteSurveyEx(RT_BSS_ENTRY* records)
{
    if (!records)
        return -1;
    std::vector<std::uint8_t> list;
    try {
        list = radioctl::queryBssidList();
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::uint32_t items = 0;
    if (list.size() >= 4)
        std::memcpy(&items, list.data(), sizeof items);
    if (items < 1)
        return -1;
    const int written = radioctl::readBssidList(list, std::span<RT_BSS_ENTRY>(records, RT_MAX_BSS));
    // A list whose first entry could not be read held no network this library can report.
    return written > 0 ? written : -1;
}

void RT_SetSSID(const char* ssid)
{
    winhost::ndis::Ssid request{};
    if (ssid) {
        request.length = static_cast<std::uint32_t>(strnlen(ssid, sizeof request.ssid));
        std::memcpy(request.ssid, ssid, request.length);
    }
    radioctl::setOid(winhost::ndis::OID_802_11_SSID, &request, sizeof request);
}

void RT_SetBSSID(const uint8_t* bssid)
{
    if (!bssid)
        return;
    std::uint8_t mac[6];
    std::memcpy(mac, bssid, sizeof mac);
    radioctl::setOid(winhost::ndis::OID_802_11_BSSID, mac, sizeof mac);
}

void RT_SetNetworkType(int32_t mode)
{
    radioctl::setOidU32(winhost::ndis::OID_802_11_INFRASTRUCTURE_MODE, static_cast<std::uint32_t>(mode));
    radioctl::state().networkType = mode;
}

void RT_SetChannel(int32_t channel)
{
    winhost::ndis::Configuration config{};
    config.length = sizeof config;
    config.beacon_period = 100;
    config.atim_window = 0;
    if (channel == 14)
        config.ds_config = 2484000;
    else if (channel >= 15)
        config.ds_config = 5000000 + static_cast<std::uint32_t>(channel) * 5000;
    else
        config.ds_config = static_cast<std::uint32_t>(2412000 + (static_cast<std::int64_t>(channel) - 1) * 5000);
    radioctl::setOid(winhost::ndis::OID_802_11_CONFIGURATION, &config, sizeof config);
}

void RT_Disassociate(void)
{
    radioctl::setOid(winhost::ndis::OID_802_11_DISASSOCIATE, nullptr, 0);
}

void RT_GetSSID(char* ssid)
{
    if (!ssid)
        return;
    winhost::ndis::Ssid answer{};
    if (radioctl::queryOid(winhost::ndis::OID_802_11_SSID, &answer, sizeof answer) != ZELAPI_SUCCESS)
        return;
    if (answer.length == 0)
        return;
    const std::uint32_t length = std::min<std::uint32_t>(answer.length, 32);
    std::memcpy(ssid, answer.ssid, length);
    ssid[length] = '\0';
}

int32_t RT_GetBssWirelessMode(void)
{
    std::uint32_t type = 0;
    if (!radioctl::queryOidU32(winhost::ndis::OID_802_11_NETWORK_TYPE_IN_USE, &type))
        return RT_BAND_OTHER;
    switch (type) {
    case winhost::ndis::DS:
        return RT_BAND_B;
    case winhost::ndis::OFDM24:
        return RT_BAND_G;
    case winhost::ndis::OFDM5:
        return RT_BAND_A;
    }
    return RT_BAND_OTHER;
}

bool RT_AP_GetIsAPMode(void)
{
    return false;
}

}  // extern "C"
