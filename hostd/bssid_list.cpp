// NDIS_802_11_BSSID_LIST_EX entries with the information elements a beacon of the network
// carries.
#include "hostd/adapter_driver.h"

#include <cstring>

namespace hostd {

using namespace winhost::ndis;

namespace {

// The suite type written into the WPA and RSN elements. Any cipher outside these four gives 0.
std::uint8_t cipher_type(Cipher c)
{
    switch (c) {
    case Cipher::wep40:
        return 1;
    case Cipher::tkip:
        return 2;
    case Cipher::ccmp:
        return 4;
    case Cipher::wep104:
        return 5;
    }
    return 0;
}

// Writes an element as its id, one length byte and then the body.
void element(std::vector<std::uint8_t>& out, std::uint8_t id, const std::vector<std::uint8_t>& body)
{
    out.push_back(id);
    out.push_back(static_cast<std::uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// Writes the low byte first, so 0x1234 becomes 0x34 then 0x12.
void le16(std::vector<std::uint8_t>& out, unsigned v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The body shared by the WPA and RSN elements from the version on: group suite, pairwise suites,
// key management suite.
void suites(std::vector<std::uint8_t>& body, const std::uint8_t oui[3], const Security& s,
            bool wpa_none)
{
    // Each suite is the three-byte OUI followed by one type byte.
    auto suite = [&](std::uint8_t type) {
        body.insert(body.end(), oui, oui + 3);
        body.push_back(type);
    };
    le16(body, 1);  // version
    suite(cipher_type(s.group));
    le16(body, static_cast<unsigned>(s.pairwise.size()));
    for (Cipher c : s.pairwise)
        suite(cipher_type(c));
    // A single key management suite follows: 0 for WPA-None, 1 for EAP and 2 for any other akm.
    le16(body, 1);
    suite(wpa_none ? 0 : s.akm == Akm::eap ? 1 : 2);
}

const std::vector<std::uint8_t>& rates(Band band)
{
    static const std::vector<std::uint8_t> b = {0x82, 0x84, 0x8B, 0x96};
    static const std::vector<std::uint8_t> g = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
    return band == Band::b ? b : g;
}

}  // namespace

// Builds one entry: the fixed fields, then the SSID, rates and channel elements, then an IBSS
// element for ad hoc, extra rates for g, and the RSN element before the WPA vendor element. A
// hidden network's SSID is left empty both in its element and in entry.ssid. WPA-None appears only
// in the vendor element, because the RSN element always takes its suite from akm.
std::vector<std::uint8_t> bssid_entry(const Network& n, int rssi, std::uint64_t timestamp_us)
{
    const bool adhoc = n.mode == BssMode::adhoc;
    const bool privacy = n.security.kind != Security::Kind::open;

    std::vector<std::uint8_t> ies(sizeof(FixedIEs));
    FixedIEs fixed{};
    fixed.timestamp = timestamp_us;
    fixed.beacon_interval = 100;
    fixed.capabilities = static_cast<std::uint16_t>(
        (adhoc ? cap_ibss : cap_ess) | (privacy ? cap_privacy : 0) |
        (n.band == Band::g ? cap_short_preamble : 0));
    std::memcpy(ies.data(), &fixed, sizeof fixed);

    const std::string shown = n.hidden ? std::string() : n.ssid;
    element(ies, 0, std::vector<std::uint8_t>(shown.begin(), shown.end()));
    element(ies, 1, rates(n.band));
    element(ies, 3, {static_cast<std::uint8_t>(n.channel)});
    if (adhoc)
        element(ies, 6, {0, 0});  // IBSS parameter set: ATIM window
    if (n.band == Band::g)
        element(ies, 50, {0x30, 0x48, 0x60, 0x6C});
    if (n.security.kind == Security::Kind::wpa) {
        if (n.security.rsn) {
            static const std::uint8_t rsn_oui[3] = {0x00, 0x0F, 0xAC};
            std::vector<std::uint8_t> body;
            suites(body, rsn_oui, n.security, false);
            le16(body, 0);  // capabilities
            element(ies, 48, body);
        }
        if (n.security.wpa) {
            static const std::uint8_t wpa_oui[3] = {0x00, 0x50, 0xF2};
            // The vendor element body starts with the OUI and type 1, then the same suites.
            std::vector<std::uint8_t> body = {0x00, 0x50, 0xF2, 0x01};
            suites(body, wpa_oui, n.security, adhoc);
            element(ies, 221, body);
        }
    }

    WlanBssidEx entry{};
    std::memcpy(entry.mac, n.bssid.data(), 6);
    entry.ssid.length = static_cast<std::uint32_t>(shown.size());
    std::memcpy(entry.ssid.ssid, shown.data(), shown.size());
    entry.privacy = privacy ? 1 : 0;
    entry.rssi = rssi;
    entry.network_type_in_use = n.band == Band::b ? DS : OFDM24;
    entry.configuration.length = sizeof(Configuration);
    entry.configuration.beacon_period = 100;
    entry.configuration.atim_window = 0;
    entry.configuration.ds_config = channel_khz(n.channel);
    entry.infrastructure_mode = adhoc ? IBSS : Infrastructure;
    const auto& r = rates(n.band);
    std::memcpy(entry.supported_rates, r.data(), r.size());
    if (n.band == Band::g) {
        static const std::uint8_t extended[4] = {0x30, 0x48, 0x60, 0x6C};
        std::memcpy(entry.supported_rates + r.size(), extended, sizeof extended);
    }
    entry.ie_length = static_cast<std::uint32_t>(ies.size());
    // The entry length is rounded up to a multiple of 4, so 250 bytes become 252. The padding
    // stays zero because out starts zero-filled.
    const std::size_t length = (sizeof entry + ies.size() + 3) & ~std::size_t(3);
    entry.length = static_cast<std::uint32_t>(length);

    std::vector<std::uint8_t> out(length, 0);
    std::memcpy(out.data(), &entry, sizeof entry);
    std::memcpy(out.data() + sizeof entry, ies.data(), ies.size());
    return out;
}

std::vector<std::uint8_t> bssid_list(const Station& station, const Radio& radio,
                                     std::size_t limit)
{
    // The first four bytes hold the count, written after the loop. Every entry carries the same
    // timestamp, the radio's current time in microseconds.
    std::vector<std::uint8_t> out(4, 0);
    std::uint32_t count = 0;
    const auto now = radio.now();
    const auto timestamp = static_cast<std::uint64_t>(radio.seconds(now) * 1e6);
    for (const Station::Seen& seen : station.scan_list()) {
        const auto entry = bssid_entry(seen.network, seen.rssi, timestamp);
        // Entries are added in scan order until the next one would pass limit, and the rest are
        // left out. With limit 1000 and three 400-byte entries, 4+400+400=804 fits but a third
        // would reach 1204, so count is 2.
        if (out.size() + entry.size() > limit)
            break;
        out.insert(out.end(), entry.begin(), entry.end());
        ++count;
    }
    std::memcpy(out.data(), &count, sizeof count);
    return out;
}

}  // namespace hostd
