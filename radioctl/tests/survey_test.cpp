// The scan-list reader: the signal, channel and band maps, the cipher flags of the WPA and RSN
// elements, duplicates, the 100-record limit, and lists whose lengths lie. Entries are the bytes
// the simulated adapter's driver puts in its answers.
#include "radioctl/survey.h"

#include "hostd/adapter_driver.h"
#include "hostd/scenario.h"
#include "winhost/ndis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using hostd::Cipher;
using hostd::Network;
using hostd::Security;

// Builds a network on channel 6 with BSSID 02:00:00:00:00:last, so the last byte tells the entries
// of one list apart.
Network network(const std::string& ssid, std::uint8_t last, hostd::Band band = hostd::Band::g)
{
    Network n;
    n.ssid = ssid;
    n.bssid = {0x02, 0x00, 0x00, 0x00, 0x00, last};
    n.channel = 6;
    n.band = band;
    return n;
}

// Pairwise is always CCMP; only the group cipher, and which of the WPA and RSN elements appear,
// vary.
Network wpaNetwork(const std::string& ssid, std::uint8_t last, bool wpa, bool rsn, Cipher group)
{
    Network n = network(ssid, last);
    n.security.kind = Security::Kind::wpa;
    n.security.wpa = wpa;
    n.security.rsn = rsn;
    n.security.group = group;
    n.security.pairwise = {Cipher::ccmp};
    return n;
}

Bytes entry(const Network& n, int rssi = -50)
{
    // Returns the bytes the simulated driver puts in its answer for n at the given RSSI.
    return hostd::bssid_entry(n, rssi, 0);
}

Bytes list(const std::vector<Bytes>& entries, std::uint32_t claimedItems = UINT32_MAX)
{
    // UINT32_MAX means the real entry count; any other value is written as given, which lets a
    // list claim more or fewer items than it holds. The count is four bytes in host order, and the
    // entries follow back to back.
    const std::uint32_t items = claimedItems == UINT32_MAX ? static_cast<std::uint32_t>(entries.size()) : claimedItems;
    Bytes out(4);
    std::memcpy(out.data(), &items, 4);
    for (const Bytes& e : entries)
        out.insert(out.end(), e.begin(), e.end());
    return out;
}

void putU32(Bytes& bytes, std::size_t offset, std::uint32_t v)
{
    // There is no bounds check here, so offset plus four must lie inside bytes.
    std::memcpy(bytes.data() + offset, &v, 4);
}

// Reads a list from a heap block of exactly its size, so that a read past its end is caught by
// the address sanitizer, into records preset with a poison byte.
struct Read {
    int count = 0;
    std::vector<RT_BSS_ENTRY> records;
};
Read read(const Bytes& bytes, std::size_t capacity = RT_MAX_BSS)
{
    // At least one byte is allocated, but the span keeps the real size, so an empty list is read
    // as zero bytes.
    auto exact = std::make_unique<std::uint8_t[]>(bytes.size() ? bytes.size() : 1);
    if (!bytes.empty())
        std::memcpy(exact.get(), bytes.data(), bytes.size());
    Read r;
    r.records.resize(capacity);
    std::memset(r.records.data(), 0xA5, capacity * sizeof(RT_BSS_ENTRY));
    // The return value is the number of records written.
    r.count = radioctl::readBssidList(std::span<const std::uint8_t>(exact.get(), bytes.size()), r.records);
    return r;
}

TEST(SurveyMaps, SignalPercentHasItsKneeAtMinus80)
{
    const struct {
        std::int32_t rssi;
        int percent;
    } cases[] = {{-20, 100}, {-30, 100}, {-40, 100}, {-80, 60},  {-81, 58},         {-90, 40},
                 {-100, 20}, {-110, 1},  {-115, 1},  {0, 100},   {INT32_MIN, 1},    {INT32_MAX, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(radioctl::signalPercent(c.rssi), c.percent) << c.rssi << " dBm";
}

TEST(SurveyMaps, ChannelFromFrequency)
{
    const struct {
        std::uint32_t khz;
        int channel;
    } cases[] = {{2412000, 1},  {2437000, 6},  {2472000, 13}, {2484000, 14}, {5180000, 36},
                 {2400000, 0},  {2411999, 0},  {2473000, 0}, {2471999, 12}, {2477000, 0},  {5000000, 0},
                 {5825000, 165}, {5830000, 0}, {0, 0},        {UINT32_MAX, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(radioctl::channelFromKhz(c.khz), c.channel) << c.khz << " kHz";
}

TEST(SurveyMaps, BandFromNetworkType)
{
    const struct {
        std::uint32_t type;
        std::uint32_t band;
    } cases[] = {{0, RT_BAND_OTHER}, {1, RT_BAND_B}, {2, RT_BAND_A}, {3, RT_BAND_G},
                 {4, RT_BAND_AUTO},  {5, RT_BAND_OTHER}, {6, 0}, {UINT32_MAX, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(radioctl::bandFromNetworkType(c.type), c.band) << "type " << c.type;
}

TEST(SurveyCiphers, GroupCipherOfWpaAndRsnElements)
{
    const struct {
        const char* name;
        Network n;
        std::uint32_t flags;
    } cases[] = {
        {"WPA TKIP", wpaNetwork("w", 1, true, false, Cipher::tkip), RT_CIPHER_WPA_TKIP},
        {"WPA CCMP", wpaNetwork("w", 2, true, false, Cipher::ccmp), RT_CIPHER_WPA_CCMP},
        {"WPA WEP-40", wpaNetwork("w", 3, true, false, Cipher::wep40), RT_CIPHER_WPA_WEP40},
        {"RSN CCMP", wpaNetwork("w", 4, false, true, Cipher::ccmp), RT_CIPHER_RSN_CCMP},
        {"RSN TKIP", wpaNetwork("w", 5, false, true, Cipher::tkip), RT_CIPHER_RSN_TKIP},
        {"RSN WEP-104 sets no flag", wpaNetwork("w", 6, false, true, Cipher::wep104), 0},
        {"open", network("o", 7), 0},
    };
    for (const auto& c : cases) {
        const Read r = read(list({entry(c.n)}));
        ASSERT_EQ(r.count, 1) << c.name;
        EXPECT_EQ(r.records[0].m_dwCipherFlags, c.flags) << c.name;
        EXPECT_EQ(r.records[0].m_nSecurity, c.flags ? RT_SECURITY_WPA : RT_SECURITY_NONE) << c.name;
    }

    // Both elements: WPA with group TKIP and RSN with group CCMP.
    Network both = wpaNetwork("mixed", 8, true, true, Cipher::tkip);
    Bytes e = entry(both);
    // The driver gives both elements one group cipher; make the RSN one CCMP as a mixed-mode
    // access point announces it.
    const std::size_t ies = sizeof(winhost::ndis::WlanBssidEx) + 12;
    // Walks the elements, each an id byte, a length byte and that many bytes, until it reaches the
    // RSN element with id 48.
    for (std::size_t p = ies; p + 2 < e.size();) {
        if (e[p] == 48) {
            // Past the id and length, the RSN body holds a two-byte version and then the group
            // suite's three-byte OUI. Byte 5 of the body is that suite's type, set here to 4, the
            // CCMP value the other tests' RSN bytes use.
            e[p + 2 + 5] = 4;
            break;
        }
        p += 2 + e[p + 1];
    }
    const Read r = read(list({e}));
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.records[0].m_dwCipherFlags, 0x42u);
    EXPECT_EQ(r.records[0].m_nSecurity, 2u);
}

TEST(SurveyCiphers, OtherVendorElementsAndShortBodiesSetNothing)
{
    const struct {
        const char* name;
        Bytes elements;
        std::uint32_t flags;
    } cases[] = {
        {"WMM element", {221, 7, 0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x00}, 0},
        {"WPA body too short for its group suite", {221, 8, 0x00, 0x50, 0xF2, 0x01, 1, 0, 0x00, 0x50}, 0},
        {"RSN body too short", {48, 4, 1, 0, 0x00, 0x0F}, 0},
        {"RSN then an element running past the end",
         {48, 6, 1, 0, 0x00, 0x0F, 0xAC, 0x04, 221, 40, 0x00, 0x50, 0xF2, 0x01}, RT_CIPHER_RSN_CCMP},
        {"a lone id byte", {48}, 0},
        {"wrong OUI in the RSN group suite", {48, 6, 1, 0, 0x00, 0x50, 0xF2, 0x04}, 0},
    };
    // The WMM element uses the WPA OUI with type 2 and is ignored. The WPA body stops two bytes
    // into its group suite, and the 4-byte RSN body has no suite at all. A complete RSN element
    // still counts when a later element claims 40 bytes it lacks.
    for (const auto& c : cases) {
        // Each element list sits in a block of exactly its size, so any read past the end is
        // caught.
        auto exact = std::make_unique<std::uint8_t[]>(c.elements.size());
        std::memcpy(exact.get(), c.elements.data(), c.elements.size());
        EXPECT_EQ(radioctl::cipherFlags({exact.get(), c.elements.size()}), c.flags) << c.name;
    }
}

TEST(SurveyList, RecordFieldsFromTheDriversEntry)
{
    Network n = network("CoffeeHouse", 0x31);
    n.channel = 11;
    n.security.kind = Security::Kind::wep;
    n.mode = hostd::BssMode::adhoc;
    // An RSSI of -81 falls just under the knee and maps to 58.
    const Read r = read(list({entry(n, -81)}));
    ASSERT_EQ(r.count, 1);
    const RT_BSS_ENTRY& rec = r.records[0];
    EXPECT_EQ(rec.m_nInfrastructureMode, 0);
    EXPECT_STREQ(rec.m_szSsid, "CoffeeHouse");
    const std::uint8_t bssid[6] = {0x02, 0, 0, 0, 0, 0x31};
    EXPECT_EQ(std::memcmp(rec.m_Bssid, bssid, 6), 0);
    EXPECT_EQ(rec.m_nSignal, 58);
    EXPECT_EQ(rec.m_nChannel, 11);
    // WEP sets the privacy bit but neither a security level nor a cipher flag.
    EXPECT_EQ(rec.m_nPrivacy, 1);
    EXPECT_EQ(rec.m_nBand, static_cast<std::uint32_t>(RT_BAND_G));
    EXPECT_EQ(rec.m_nSecurity, 0u);
    EXPECT_EQ(rec.m_dwCipherFlags, 0u);
    // Everything else is cleared.
    for (std::uint8_t b : rec.m_reserved1)
        ASSERT_EQ(b, 0);
    for (std::uint8_t b : rec.m_reserved2)
        ASSERT_EQ(b, 0);
    for (std::size_t i = std::strlen(rec.m_szSsid); i < sizeof rec.m_szSsid; ++i)
        ASSERT_EQ(rec.m_szSsid[i], 0);
    // Records past the count are not touched.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&r.records[1])[0], 0xA5);
}

TEST(SurveyList, DuplicateBssidKeepsOneRecordAndTakesTheGBand)
{
    const struct {
        const char* name;
        hostd::Band first, second;
        std::uint32_t band;
    } cases[] = {
        {"DS then OFDM 2.4 GHz", hostd::Band::b, hostd::Band::g, RT_BAND_G},
        {"OFDM then DS", hostd::Band::g, hostd::Band::b, RT_BAND_G},
        {"DS twice", hostd::Band::b, hostd::Band::b, RT_BAND_B},
    };
    for (const auto& c : cases) {
        // The BSSID's two entries are split by another network. The result keeps one record, in
        // the first entry's place, with band G if either entry was G.
        const Read r = read(list({entry(network("Twice", 1, c.first)), entry(network("Other", 2)),
                                  entry(network("Twice", 1, c.second))}));
        ASSERT_EQ(r.count, 2) << c.name;
        EXPECT_EQ(r.records[0].m_nBand, c.band) << c.name;
        EXPECT_STREQ(r.records[1].m_szSsid, "Other") << c.name;
    }
}

TEST(SurveyList, AtMostTheRecordsGiven)
{
    std::vector<Bytes> entries;
    for (int i = 0; i < 150; ++i) {
        Network n = network("net" + std::to_string(i), 0);
        // The BSSID's last two bytes come from i, so all 150 entries differ.
        n.bssid[4] = static_cast<std::uint8_t>(i >> 8);
        n.bssid[5] = static_cast<std::uint8_t>(i);
        entries.push_back(entry(n));
    }
    const Read r = read(list(entries));
    EXPECT_EQ(r.count, 100);
    // The hundredth record is net99, so the first 100 entries are kept in order.
    EXPECT_STREQ(r.records[99].m_szSsid, "net99");
}

// Each length field of the list lying in turn: the reader keeps inside the bytes it was given,
// reads every entry that is whole, and stops where the walk can no longer be trusted.
TEST(SurveyList, LyingLengthsReadOnlyWhatIsInside)
{
    const Bytes a = entry(wpaNetwork("Alpha", 1, false, true, Cipher::ccmp));
    const Bytes b = entry(network("Bravo", 2));
    // These are offsets within an entry. The list's four-byte count comes first, so 4 + offset
    // reaches a field of the first entry and 4 + a.size() reaches the second entry's Length.
    const std::size_t ieLengthAt = offsetof(winhost::ndis::WlanBssidEx, ie_length);
    const std::size_t ssidLengthAt = offsetof(winhost::ndis::WlanBssidEx, ssid);
    const struct {
        const char* name;
        std::function<Bytes()> make;
        int count;
    } cases[] = {
        {"well formed", [&] { return list({a, b}); }, 2},
        {"more items claimed than present", [&] { return list({a, b}, 1000); }, 2},
        {"no items claimed", [&] { return list({a, b}, 0); }, 0},
        {"shorter than the item count", [&] { return Bytes{1, 0}; }, 0},
        {"empty", [&] { return Bytes{}; }, 0},
        {"second entry's Length 0",
         [&] { Bytes l = list({a, b}); putU32(l, 4 + a.size(), 0); return l; }, 1},
        {"second entry's Length below its fixed part",
         [&] { Bytes l = list({a, b}); putU32(l, 4 + a.size(), 20); return l; }, 1},
        {"second entry's Length past the end",
         [&] { Bytes l = list({a, b}); putU32(l, 4 + a.size(), static_cast<std::uint32_t>(b.size() + 1)); return l; }, 1},
        {"first entry's Length huge",
         [&] { Bytes l = list({a, b}); putU32(l, 4, 0xFFFFFFF0u); return l; }, 0},
        {"list cut inside the second entry's fixed part",
         [&] { Bytes l = list({a, b}); l.resize(4 + a.size() + 50); return l; }, 1},
        {"list cut inside the second entry's elements",
         [&] { Bytes l = list({a, b}); l.resize(l.size() - 8); return l; }, 1},
        {"IELength past the entry",
         [&] { Bytes l = list({a, b}); putU32(l, 4 + ieLengthAt, 0xFFFFFFFFu); return l; }, 2},
        {"SsidLength past the name field",
         [&] { Bytes l = list({a, b}); putU32(l, 4 + ssidLengthAt, 0x10000u); return l; }, 2},
    };
    // A Length that is zero, below the fixed part or past the end stops the walk before that
    // entry. A bad IELength or SsidLength is limited within its entry, so both entries are still
    // read.
    for (const auto& c : cases) {
        const Read r = read(c.make());
        EXPECT_EQ(r.count, c.count) << c.name;
        if (r.count >= 1) {
            // Whatever the count, the first record is Alpha, whose BSSID ends in 1.
            EXPECT_EQ(r.records[0].m_Bssid[5], 1) << c.name;
        }
        if (r.count >= 2) {
            EXPECT_STREQ(r.records[1].m_szSsid, "Bravo") << c.name;
        }
    }
}

TEST(SurveyList, ElementsBeyondTheirEntryAreNotRead)
{
    // The first entry claims all of the elements of the list, the second entry's included; the
    // RSN element of the second must not count for the first.
    const Bytes open = entry(network("Open", 1));
    const Bytes secured = entry(wpaNetwork("Secured", 2, false, true, Cipher::ccmp));
    Bytes l = list({open, secured});
    const std::size_t ieLengthAt = offsetof(winhost::ndis::WlanBssidEx, ie_length);
    // The first entry's IELength now covers the whole list, reaching beyond its own end.
    putU32(l, 4 + ieLengthAt, static_cast<std::uint32_t>(l.size()));
    const Read r = read(l);
    ASSERT_EQ(r.count, 2);
    EXPECT_EQ(r.records[0].m_dwCipherFlags, 0u);
    EXPECT_EQ(r.records[1].m_dwCipherFlags, static_cast<std::uint32_t>(RT_CIPHER_RSN_CCMP));

    // A name length past 32 takes 32 bytes of the name field and nothing after it.
    Bytes named = list({entry(network("ThirtyTwoCharactersLongNetworkXY", 3))});
    // Claims a 200-byte name for a 32-character SSID.
    putU32(named, 4 + offsetof(winhost::ndis::WlanBssidEx, ssid), 200);
    const Read n = read(named);
    ASSERT_EQ(n.count, 1);
    EXPECT_EQ(std::string(n.records[0].m_szSsid), "ThirtyTwoCharactersLongNetworkXY");
}

}  // namespace
