// Link status, rates, channel, counters, the MAC address and the regional code: queries only.
#include "oid.h"
#include "radioctl/radioctl.h"
#include "radioctl/survey.h"

#include "winhost/ndis.h"

#include <cstdio>
#include <cstring>

namespace radioctl {

namespace {

using namespace winhost::ndis;

// One of the chip vendor's queries: the buffer carries its own length and the tag; the answer
// starts at offset 8. False when the adapter did not answer.
template <std::size_t N> bool vendorQuery(std::uint32_t oid, std::uint8_t (&buffer)[N])
{
    // The first eight bytes are the header, so smaller buffers are refused at compile time.
    static_assert(N >= 8);
    std::memset(buffer, 0, N);
    // The first word is the whole buffer size N, then the tag; for example, N is 12 for the
    // channel query.
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(N), vendor_query_tag};
    std::memcpy(buffer, header, sizeof header);
    return queryOid(oid, buffer, N) == ZELAPI_SUCCESS;
}

// A frame counter; 0 when the adapter did not answer.
std::uint32_t frameCounter(std::uint32_t oid)
{
    std::uint32_t value = 0;
    // queryOidU32 only writes value on success, so a failed query keeps 0.
    return queryOidU32(oid, &value) ? value : 0;
}

// A 64-bit byte counter; 0 when the adapter did not answer.
std::uint64_t byteCounter(std::uint32_t oid)
{
    std::uint64_t value = 0;
    if (queryOid(oid, &value, sizeof value) != ZELAPI_SUCCESS)
        return 0;
    return value;
}

// The adapter's current MAC address; zero bytes when the adapter did not answer.
void currentAddress(std::uint8_t (&mac)[6])
{
    std::memset(mac, 0, sizeof mac);
    // Zeroed again after a failure, so the caller gets six zero bytes whatever the failed query
    // left.
    if (queryOid(OID_802_3_CURRENT_ADDRESS, mac, sizeof mac) != ZELAPI_SUCCESS)
        std::memset(mac, 0, sizeof mac);
}

std::uint16_t u16At(const std::uint8_t* bytes)
{
    std::uint16_t v = 0;
    // memcpy reads the two bytes at any alignment, in host byte order.
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

}  // namespace

}  // namespace radioctl

extern "C" {

int32_t RT_GetStatusMediaStatus(void)
{
    std::uint32_t status = winhost::ndis::MediaDisconnected;
    if (!radioctl::queryOidU32(winhost::ndis::OID_GEN_MEDIA_CONNECT_STATUS, &status))
        return 0;
    // A failed query and any state other than connected both give 0.
    return status == winhost::ndis::MediaConnected ? 1 : 0;
}

void RT_GetStatusLinkInfo(int32_t* connected, int32_t* mode, char* ssid, uint8_t* bssid)
{
    using namespace winhost::ndis;
    // Each output is optional: a null pointer skips its query, and mode is left as it was when its
    // query fails.
    if (connected)
        *connected = RT_GetStatusMediaStatus();
    std::uint32_t infrastructure = 0;
    if (mode && radioctl::queryOidU32(OID_802_11_INFRASTRUCTURE_MODE, &infrastructure))
        *mode = static_cast<int32_t>(infrastructure);
    if (ssid) {
        Ssid answer{};
        if (radioctl::queryOid(OID_802_11_SSID, &answer, sizeof answer) != ZELAPI_SUCCESS)
            answer = Ssid{};
        // The adapter's length is capped at 32, so ssid needs 33 bytes: a length of 40 copies 32
        // bytes and puts the terminator at ssid[32].
        const std::uint32_t length = std::min<std::uint32_t>(answer.length, 32);
        std::memcpy(ssid, answer.ssid, length);
        ssid[length] = '\0';
    }
    if (bssid) {
        std::uint8_t mac[6] = {};
        if (radioctl::queryOid(OID_802_11_BSSID, mac, sizeof mac) != ZELAPI_SUCCESS)
            std::memset(mac, 0, sizeof mac);
        std::memcpy(bssid, mac, sizeof mac);
    }
}

void RT_GetStatusSignalInfo(int32_t* percent)
{
    std::uint32_t rssi = 0;
    // *percent keeps its old value when the query fails; the answer is read as signed, so
    // 0xFFFFFFB0 is -80 dBm.
    if (!percent || !radioctl::queryOidU32(winhost::ndis::OID_802_11_RSSI, &rssi))
        return;
    *percent = radioctl::signalPercent(static_cast<std::int32_t>(rssi));
}

int32_t RT_GetStatusDynamicRate(void)
{
    std::uint8_t buffer[8] = {};
    if (radioctl::queryOid(winhost::ndis::OID_GEN_LINK_SPEED, buffer, sizeof buffer) != ZELAPI_SUCCESS)
        return 0;
    std::uint32_t speed = 0;
    std::memcpy(&speed, buffer, sizeof speed);
    // The NDIS link speed is in units of 100 bit/s, so dividing by 10000 gives Mbit/s: 540000
    // gives 54.
    return static_cast<int32_t>(speed / 10000);
}

void RT_GetStatusChannelInfo(int32_t* first, int32_t* channel)
{
    // *first is set to 0 whenever it is given, regardless of the query.
    if (first)
        *first = 0;
    std::uint8_t buffer[12];
    if (!radioctl::vendorQuery(winhost::ndis::OID_VENDOR_CHANNEL, buffer) || !channel)
        return;
    std::int32_t value = 0;
    // The channel is the 32-bit word after the eight-byte header; *channel is untouched on
    // failure.
    std::memcpy(&value, buffer + 8, sizeof value);
    *channel = value;
}

void RT_GetRates(int32_t* tx, int32_t* rx, int32_t* third, int32_t* fourth)
{
    std::uint8_t buffer[16];
    if (!radioctl::vendorQuery(winhost::ndis::OID_VENDOR_RATES, buffer))
        return;
    int32_t* outputs[4] = {tx, rx, third, fourth};
    // Four 16-bit values at offsets 8, 10, 12 and 14, each halved with integer division: 108 gives
    // 54, 11 gives 5. On failure no output is written.
    for (int i = 0; i < 4; ++i)
        if (outputs[i])
            *outputs[i] = radioctl::u16At(buffer + 8 + 2 * i) / 2;
}

void RT_GetStatistics(RT_STATISTICS* stats)
{
    using namespace winhost::ndis;
    if (!stats)
        return;
    std::memset(stats, 0, sizeof *stats);
    stats->m_dwXmitOk = radioctl::frameCounter(OID_GEN_XMIT_OK);
    stats->m_dwXmitError = radioctl::frameCounter(OID_GEN_XMIT_ERROR);
    stats->m_dwRcvOk = radioctl::frameCounter(OID_GEN_RCV_OK);
    // A counter that fails adds 0, and the 32-bit sum wraps on overflow.
    stats->m_dwRcvFrames = radioctl::frameCounter(OID_GEN_DIRECTED_FRAMES_RCV) +
                           radioctl::frameCounter(OID_GEN_MULTICAST_FRAMES_RCV) +
                           radioctl::frameCounter(OID_GEN_BROADCAST_FRAMES_RCV);
}

void RT_GetExtendedStatistics(RT_EXT_STATISTICS* stats)
{
    using namespace winhost::ndis;
    if (!stats)
        return;
    std::memset(stats, 0, sizeof *stats);
    stats->m_ullBytesSent = radioctl::byteCounter(OID_GEN_DIRECTED_BYTES_XMIT) +
                            radioctl::byteCounter(OID_GEN_MULTICAST_BYTES_XMIT) +
                            radioctl::byteCounter(OID_GEN_BROADCAST_BYTES_XMIT);
    stats->m_ullBytesReceived = radioctl::byteCounter(OID_GEN_DIRECTED_BYTES_RCV) +
                                radioctl::byteCounter(OID_GEN_MULTICAST_BYTES_RCV) +
                                radioctl::byteCounter(OID_GEN_BROADCAST_BYTES_RCV);
}

void RT_GetMacAddress(uint8_t* mac)
{
    if (!mac)
        return;
    std::uint8_t address[6];
    radioctl::currentAddress(address);
    std::memcpy(mac, address, sizeof address);
    // A seventh, zero byte follows the address, so mac needs room for 7 bytes.
    mac[6] = 0;
}

void RT_GetMacAddressString(char* text)
{
    if (!text)
        return;
    std::uint8_t a[6];
    radioctl::currentAddress(a);
    // 17 characters and the terminator fill the 18 bytes; a failed query prints 00:00:00:00:00:00.
    std::snprintf(text, 18, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

void RT_GetCountryCode(char* code)
{
    std::uint8_t buffer[56];
    if (!code || !radioctl::vendorQuery(winhost::ndis::OID_VENDOR_REGION, buffer))
        return;
    // Three bytes from after the header are copied with no terminator; code is left as it was on
    // failure.
    std::memcpy(code, buffer + 8, 3);
}

int32_t RT_GetPowerMode(void)
{
    std::uint32_t mode = 0;
    // A failed query gives 0, which reads the same as a mode of 0.
    return radioctl::queryOidU32(winhost::ndis::OID_802_11_POWER_MODE, &mode) ? static_cast<int32_t>(mode) : 0;
}

}  // extern "C"
