/*
 * Turns the driver's BSSID list answer into the library's survey records. readBssidList walks the
 * count-prefixed list one entry at a time, each bounded by its own Length and by the buffer. It
 * folds a repeated BSSID into that BSSID's first record and fills each new record from the entry's
 * fixed part: signalPercent maps the RSSI to a percentage, channelFromKhz maps the frequency to a
 * channel, and bandFromNetworkType maps the network type to a band. cipherFlags then scans the
 * variable elements that follow the fixed ones for WPA and RSN group ciphers. Nothing is kept
 * between calls.
 */
#include "radioctl/survey.h"

#include "winhost/ndis.h"

#include <algorithm>
#include <cstring>

namespace radioctl {

namespace {

using winhost::ndis::WlanBssidEx;

// An entry's fixed part, then IELength bytes of elements, the fixed elements first.
constexpr std::size_t entryHeaderSize = sizeof(WlanBssidEx);
// The fixed elements at the start of the element area are skipped before the scan. An entry whose
// IELength is no larger than this gets no cipher flags and no security value.
constexpr std::size_t fixedElementsSize = sizeof(winhost::ndis::FixedIEs);

constexpr std::uint8_t elementRsn = 48;
constexpr std::uint8_t elementVendor = 221;
constexpr std::uint8_t wpaOui[4] = {0x00, 0x50, 0xF2, 0x01};

// No bounds check is made here, so callers must make sure four bytes exist at offset. memcpy reads
// the word whatever its alignment.
std::uint32_t u32At(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// The flag of a group cipher suite: OUI, then the suite type.
std::uint32_t suiteFlag(const std::uint8_t* suite, const std::uint8_t oui[3], std::uint32_t wep40,
                        std::uint32_t tkip, std::uint32_t ccmp)
{
    // A suite is three OUI bytes and then a type byte. A suite with another OUI, or with a type
    // other than 1, 2 or 4, gives 0 and so adds nothing to the flags.
    if (std::memcmp(suite, oui, 3) != 0)
        return 0;
    switch (suite[3]) {
    case 1:
        return wep40;
    case 2:
        return tkip;
    case 4:
        return ccmp;
    }
    return 0;
}

}  // namespace

int signalPercent(std::int32_t rssi)
{
    // The value is widened to 64 bits so that doubling an int32 near its minimum cannot overflow.
    // The two lines meet at -80, where both give 60. Worked values: -20 gives 120, clamped to 100;
    // -81 gives 58; -115 gives -10, clamped to 1.
    const std::int64_t dbm = rssi;
    const std::int64_t percent = dbm >= -80 ? dbm + 140 : 2 * dbm + 220;
    return static_cast<int>(std::clamp<std::int64_t>(percent, 1, 100));
}

int channelFromKhz(std::uint32_t dsConfig)
{
    // The kHz value is integer-divided to MHz. 2437000 gives 2437 and channel 6, and 5180000 gives
    // 36. 2407000 falls outside every range and gives 0. A frequency between 5 MHz steps rounds
    // down, so 2414 gives 1.
    const std::uint32_t mhz = dsConfig / 1000;
    if (mhz >= 2412 && mhz <= 2472)
        return static_cast<int>((mhz - 2412) / 5 + 1);
    if (mhz == 2484)
        return 14;
    if (mhz >= 5000 && mhz <= 5825)
        return static_cast<int>((mhz - 5000) / 5);
    return 0;
}

std::uint32_t bandFromNetworkType(std::uint32_t networkType)
{
    using namespace winhost::ndis;
    switch (networkType) {
    case DS:
        return RT_BAND_B;
    case OFDM5:
        return RT_BAND_A;
    case OFDM24:
        return RT_BAND_G;
    case Automode:
        return RT_BAND_AUTO;
    case FH:
    case Automode + 1:  // the end marker, which some drivers report
        return RT_BAND_OTHER;
    }
    return 0;
}

std::uint32_t cipherFlags(std::span<const std::uint8_t> elements)
{
    static constexpr std::uint8_t wpaSuiteOui[3] = {0x00, 0x50, 0xF2};
    static constexpr std::uint8_t rsnSuiteOui[3] = {0x00, 0x0F, 0xAC};
    std::uint32_t flags = 0;
    std::size_t pos = 0;
    // Each element is an id byte, a length byte and then the body. The walk stops when fewer than
    // two bytes remain or when a length would run past the end, so pos never passes
    // elements.size().
    while (elements.size() - pos >= 2) {
        const std::uint8_t id = elements[pos];
        const std::size_t length = elements[pos + 1];
        if (length > elements.size() - pos - 2)
            break;  // runs past the element area
        const std::uint8_t* body = elements.data() + pos + 2;
        // The vendor body holds a 4-byte OUI and type, then a 2-byte version, then the group suite
        // at offset 6, hence at least 10 bytes. The RSN body holds only a 2-byte version before
        // its suite, hence 6 bytes. Flags from both kinds of element are ORed together.
        if (id == elementVendor && length >= 10 && std::memcmp(body, wpaOui, 4) == 0)
            flags |= suiteFlag(body + 6, wpaSuiteOui, RT_CIPHER_WPA_WEP40, RT_CIPHER_WPA_TKIP,
                               RT_CIPHER_WPA_CCMP);
        else if (id == elementRsn && length >= 6)
            flags |= suiteFlag(body + 2, rsnSuiteOui, RT_CIPHER_RSN_WEP40, RT_CIPHER_RSN_TKIP,
                               RT_CIPHER_RSN_CCMP);
        pos += 2 + length;
    }
    return flags;
}

int readBssidList(std::span<const std::uint8_t> list, std::span<RT_BSS_ENTRY> records)
{
    if (list.size() < 4)
        return 0;
    // A list shorter than four bytes, or one with a count of 0, yields no records.
    const std::uint32_t items = u32At(list, 0);
    std::size_t offset = 4;
    std::size_t written = 0;
    for (std::uint32_t item = 0; item < items && written < records.size(); ++item) {
        // An entry must hold its own fixed part and lie inside the list; its Length is also
        // where the next entry starts, so one that does not fit ends the walk.
        if (list.size() - offset < entryHeaderSize)
            break;
        const std::uint32_t length = u32At(list, offset);
        if (length < entryHeaderSize || length > list.size() - offset)
            break;
        const auto entry = list.subspan(offset, length);
        offset += length;

        WlanBssidEx fixed;
        std::memcpy(&fixed, entry.data(), sizeof fixed);
        const std::uint8_t* mac = fixed.mac;
        const std::uint32_t networkType = fixed.network_type_in_use;
        // Only records already written in this call are searched, so the first entry seen for a
        // BSSID keeps its record.
        const auto duplicate = std::find_if(records.begin(), records.begin() + written,
                                            [mac](const RT_BSS_ENTRY& r) {
                                                return std::memcmp(r.m_Bssid, mac, 6) == 0;
                                            });
        if (duplicate != records.begin() + written) {
            // A BSSID reported once as DS and once as OFDM24 ends up as band G, in whichever order
            // the two entries come.
            if (duplicate->m_nBand == RT_BAND_B && networkType == winhost::ndis::OFDM24)
                duplicate->m_nBand = RT_BAND_G;
            continue;
        }

        RT_BSS_ENTRY& record = records[written];
        std::memset(&record, 0, sizeof record);
        record.m_nInfrastructureMode = static_cast<std::uint8_t>(fixed.infrastructure_mode);
        std::memcpy(record.m_Bssid, mac, 6);
        record.m_nPrivacy = static_cast<std::uint8_t>(fixed.privacy);
        // The memset above leaves the bytes after a shorter name at zero. The copy is capped at 32
        // bytes whatever the length field claims.
        const std::uint32_t ssidLength = std::min<std::uint32_t>(fixed.ssid.length, 32);
        std::memcpy(record.m_szSsid, fixed.ssid.ssid, ssidLength);
        record.m_nSignal = static_cast<std::uint8_t>(signalPercent(fixed.rssi));
        record.m_nChannel = static_cast<std::uint8_t>(channelFromKhz(fixed.configuration.ds_config));
        record.m_nBand = bandFromNetworkType(networkType);

        // The elements lie inside the entry whatever IELength claims.
        const std::size_t ieLength =
            std::min<std::size_t>(fixed.ie_length, entry.size() - entryHeaderSize);
        if (ieLength > fixedElementsSize) {
            const auto variable = entry.subspan(entryHeaderSize + fixedElementsSize,
                                                ieLength - fixedElementsSize);
            record.m_dwCipherFlags = cipherFlags(variable);
            // Security is set only when a group cipher was recognised. Otherwise it stays 0 from
            // the memset, even for a network with privacy on.
            if (record.m_dwCipherFlags != 0)
                record.m_nSecurity = RT_SECURITY_WPA;
        }
        ++written;
    }
    return static_cast<int>(written);
}

}  // namespace radioctl
