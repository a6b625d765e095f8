// The exports over a scripted zelapi: what each one sends, how it reads the answers, and the
// library state between calls (key slots, remembered network type, the mode-applied rule).
#include "radioctl/keys.h"
#include "radioctl/radioctl.h"
#include "state.h"
#include "fake_zelapi.h"

#include "winhost/ndis.h"
#include "winhost/registry.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <cstring>
#include <string>

namespace radioctl_test {
namespace {

using namespace winhost::ndis;
using Bytes = std::vector<std::uint8_t>;

// Every test starts from a reset fake and a freshly reset library state, and the state is reset
// again at teardown. Key slots, the remembered network type and the mode-applied flag therefore
// never carry over from one test to the next.
class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetFake();
        radioctl::resetState();
    }
    void TearDown() override { radioctl::resetState(); }

    // Builds the expected ADD_WEP payload: three 32-bit words (total length, key index and key
    // length) followed by the key. For a 5-byte key at index 2 the words are 17, 2 and 5, and the
    // payload is 17 bytes long.
    static Bytes wep(std::uint32_t index, const Bytes& key)
    {
        Bytes out(12);
        const std::uint32_t header[3] = {static_cast<std::uint32_t>(12 + key.size()), index,
                                         static_cast<std::uint32_t>(key.size())};
        std::memcpy(out.data(), header, 12);
        out.insert(out.end(), key.begin(), key.end());
        return out;
    }
    // Writes two lowercase hex digits per byte, so that key material can be compared with the
    // expected strings.
    static std::string hex(const std::uint8_t* bytes, std::size_t n)
    {
        std::string out;
        char two[3];
        for (std::size_t i = 0; i < n; ++i) {
            std::snprintf(two, sizeof two, "%02x", bytes[i]);
            out += two;
        }
        return out;
    }
};

// ---- binding ----

TEST_F(ExportsTest, InitializeConnectsToTheSelectedAdapter)
{
    // With no adapter listed, initialization fails before any connection is attempted.
    EXPECT_FALSE(RT_Initialize()) << "no adapter listed";
    EXPECT_TRUE(fake().connected.empty());

    fake().adapters = {"first", "second"};
    // The default index 0 picks the first adapter, and its instance id is remembered in the
    // library state.
    EXPECT_TRUE(RT_Initialize()) << "the connection's own result is not examined";
    ASSERT_EQ(fake().connected.size(), 1u);
    EXPECT_EQ(fake().connected[0], fakeInstanceId(0));
    EXPECT_STREQ(radioctl::state().instanceId, fakeInstanceId(0).c_str());

    RT_SetDefaultAdapterIndex(1);
    EXPECT_TRUE(RT_Initialize());
    EXPECT_EQ(fake().connected.back(), fakeInstanceId(1));
    // Index 2 is past the end of two adapters and -1 is negative. Both fail without connecting, so
    // the connection count stays at 2.
    RT_SetDefaultAdapterIndex(2);
    EXPECT_FALSE(RT_Initialize());
    RT_SetDefaultAdapterIndex(-1);
    EXPECT_FALSE(RT_Initialize());
    EXPECT_EQ(fake().connected.size(), 2u);

    // A failing list makes initialization fail, and RT_Stop still disconnects exactly once
    // afterwards.
    fake().listResult = ZELAPI_INTERNAL_ERROR;
    RT_SetDefaultAdapterIndex(0);
    EXPECT_FALSE(RT_Initialize());
    RT_Stop();
    EXPECT_EQ(fake().disconnects, 1);
}

TEST_F(ExportsTest, AdapterListCutsDescriptionsAndKeepsToItsRoom)
{
    auto list = std::make_unique<RT_ADAPTER_LIST>();
    // The 0x5A fill shows that the count is written even when no adapter is listed.
    std::memset(list.get(), 0x5A, sizeof *list);
    RT_GetAdapterList(list.get());
    EXPECT_EQ(list->m_nCount, 0u);

    // A 255-character description comes back as 199 characters followed by a terminator, while a
    // short one is kept whole.
    fake().adapters = {std::string(255, 'x'), "VENTORA ORBX420"};
    RT_GetAdapterList(list.get());
    ASSERT_EQ(list->m_nCount, 2u);
    EXPECT_EQ(std::string(list->m_szDescription[0]), std::string(199, 'x'));
    EXPECT_STREQ(list->m_szDescription[1], "VENTORA ORBX420");

    // Sixty adapters are cut down to RT_MAX_ADAPTERS entries.
    fake().adapters.assign(60, "many");
    RT_GetAdapterList(list.get());
    EXPECT_EQ(list->m_nCount, static_cast<std::uint32_t>(RT_MAX_ADAPTERS));

    // A failing list resets the count to 0 rather than leaving the previous RT_MAX_ADAPTERS.
    fake().listResult = ZELAPI_NOT_CONNECTED;
    RT_GetAdapterList(list.get());
    EXPECT_EQ(list->m_nCount, 0u);
}

// ---- security ----

TEST_F(ExportsTest, WepKeyAndTransmitKeyCarryTheWholeKey)
{
    // The zero bytes show that the given length, not a terminator, decides how much of the key is
    // sent.
    const Bytes key = {0x11, 0x00, 0x22, 0x00, 0x33};  // zero bytes inside
    RT_SetNetworkType(1);
    RT_SetWEPKey(2, 5, key.data());
    RT_SetDefaultKeyID(2);
    const auto sets = fake().setsOf(OID_802_11_ADD_WEP);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].data, wep(2, key));
    // Choosing slot 2 as the default resends that slot's stored key with the index's top bit set.
    EXPECT_EQ(sets[1].data, wep(0x80000002u, key));

    const struct {
        std::int32_t type;
        std::uint32_t keyIndex;
    } cases[] = {{0, 0x80000002u}, {1, 0x80000002u}, {2, 0}, {7, 0}};
    for (const auto& c : cases) {
        fake().requests.clear();
        RT_SetNetworkType(c.type);
        RT_SetDefaultKeyID(2);
        const auto s = fake().setsOf(OID_802_11_ADD_WEP);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].data, wep(c.keyIndex, key)) << "network type " << c.type;
        EXPECT_EQ(fake().setsOf(OID_802_11_INFRASTRUCTURE_MODE).at(0).data, FakeZelapi::u32(c.type));
    }

    // Slots and lengths out of range are refused rather than written past.
    fake().requests.clear();
    // With four slots of 40 bytes each, slots 4 and -1 and a length of 41 are all out of range,
    // and so is default key 4.
    const Bytes longKey(41, 0x77);
    RT_SetWEPKey(4, 5, key.data());
    RT_SetWEPKey(-1, 5, key.data());
    RT_SetWEPKey(0, 41, longKey.data());
    RT_SetDefaultKeyID(4);
    EXPECT_TRUE(fake().requests.empty());
}

TEST_F(ExportsTest, PrivacyEncryptionAndAuthenticationSets)
{
    // RT_SetPrivacy maps 0 to status 1 and 1 to status 0, and sends nothing for 2. Turning 802.1X
    // on sends authentication mode 7, and turning it off sends nothing. The density mode is only
    // stored.
    const struct {
        const char* name;
        std::function<void()> call;
        std::uint32_t oid;
        std::optional<std::uint32_t> value;  // nothing: no request at all
    } cases[] = {
        {"privacy 0", [] { RT_SetPrivacy(0); }, OID_802_11_ENCRYPTION_STATUS, 1},
        {"privacy 1", [] { RT_SetPrivacy(1); }, OID_802_11_ENCRYPTION_STATUS, 0},
        {"privacy 2", [] { RT_SetPrivacy(2); }, 0, std::nullopt},
        {"encryption 6", [] { RT_SetEncryptionStatus(6); }, OID_802_11_ENCRYPTION_STATUS, 6},
        {"authentication 2", [] { RT_SetAuthenticaionMode(2); }, OID_802_11_AUTHENTICATION_MODE, 2},
        {"802.1X on", [] { RT_Set802_1xStatus(true); }, OID_802_11_AUTHENTICATION_MODE, 7},
        {"802.1X off", [] { RT_Set802_1xStatus(false); }, 0, std::nullopt},
        {"RTS", [] { RT_SetRTSThreshold(2000); }, OID_802_11_RTS_THRESHOLD, 2000},
        {"fragmentation", [] { RT_SetFragmentationThreshold(512); }, OID_802_11_FRAGMENTATION_THRESHOLD, 512},
        {"power save", [] { RT_SetPowerSaveMode(2); }, OID_802_11_POWER_MODE, 2},
        {"density sends nothing", [] { RT_SetDensityMode(1); }, 0, std::nullopt},
        {"no band asked", [] { EXPECT_TRUE(RT_EnableWirelessMode(false, false, false)); }, 0, std::nullopt},
    };
    // Each case starts with an empty request log. A case with a value must produce exactly one set
    // request, of that 32-bit value, to that OID.
    for (const auto& c : cases) {
        fake().requests.clear();
        c.call();
        if (!c.value) {
            EXPECT_TRUE(fake().requests.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(fake().requests.size(), 1u) << c.name;
        EXPECT_TRUE(fake().requests[0].set) << c.name;
        EXPECT_EQ(fake().requests[0].oid, c.oid) << c.name;
        EXPECT_EQ(fake().requests[0].data, FakeZelapi::u32(*c.value)) << c.name;
    }
}

TEST_F(ExportsTest, WpaHandsThePassphraseOnlyForWpaModes)
{
    // Modes 0, 1, 2, 5 and 8 hand over nothing, while 3, 4, 6 and 7 each hand the passphrase over
    // once.
    for (std::int32_t mode : {0, 1, 2, 5, 8})
        RT_WPA(mode, "secret passphrase");
    EXPECT_TRUE(fake().credentials.empty());
    for (std::int32_t mode : {3, 4, 6, 7})
        RT_WPA(mode, "secret passphrase");
    ASSERT_EQ(fake().credentials.size(), 4u);
    const tZELAPI_8021X_CREDENTIALS& c = fake().credentials[0];
    EXPECT_EQ(c.m_dwSize, 276u);
    EXPECT_STREQ(c.m_u.m_szPreSharedKey, "secret passphrase");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&c);
    // The passphrase starts right after the 4-byte size. Every byte from its end to the end of the
    // structure, terminator included, must be zero.
    for (std::size_t i = 4 + std::strlen("secret passphrase"); i < sizeof c; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(ExportsTest, SecurityStatusReadBack)
{
    // Both values are read back unchanged, while the default encryption algorithm reads 0 here.
    fake().standing[OID_802_11_ENCRYPTION_STATUS] = {0, FakeZelapi::u32(4), 4};
    fake().standing[OID_802_11_AUTHENTICATION_MODE] = {0, FakeZelapi::u32(4), 4};
    std::int32_t encryption = -1, auth = -1;
    RT_GetStatusSecurityInfo(&encryption, &auth);
    EXPECT_EQ(encryption, 4);
    EXPECT_EQ(auth, 4);
    EXPECT_EQ(RT_GetDefaultEncryptionAlgorithm(), 0);
}

// ---- passphrase keys ----

TEST_F(ExportsTest, Passphrase64WritesFourKeysSixteenApartAndFillsTheSlots)
{
    // The 0xEE fill shows that only the first 5 bytes of each 16-byte stride are written. The
    // expected string holds ten hex digits per key. Key k is also copied into slot k with a length
    // of 5.
    std::array<std::uint8_t, 64> keys;
    keys.fill(0xEE);
    RT_Passphrase64("orbx420", keys.data());
    const std::string expected = "59c4714c062265893eeee59b996df7f9fff95bf7";
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(hex(keys.data() + 16 * k, 5), expected.substr(10 * k, 10)) << "key " << k;
        for (int j = 5; j < 16; ++j)
            EXPECT_EQ(keys[16 * k + j], 0xEE) << "byte " << 16 * k + j << " is not the function's";
        EXPECT_EQ(radioctl::state().keySlots[k].length, 5u);
        EXPECT_EQ(hex(radioctl::state().keySlots[k].material.data(), 5), expected.substr(10 * k, 10));
    }
}

TEST_F(ExportsTest, EmptyPassphraseLeavesBufferAndSlots)
{
    // Slot 0 is given a key first, so that the test can show an empty passphrase leaves both
    // buffers, that slot and the request log untouched.
    const Bytes key = {1, 2, 3, 4, 5};
    RT_SetWEPKey(0, 5, key.data());
    fake().requests.clear();
    std::array<std::uint8_t, 64> keys;
    keys.fill(0xEE);
    RT_Passphrase64("", keys.data());
    std::array<std::uint8_t, 13> key104;
    key104.fill(0xEE);
    RT_Passphrase128("", key104.data());
    for (std::uint8_t b : keys)
        ASSERT_EQ(b, 0xEE);
    for (std::uint8_t b : key104)
        ASSERT_EQ(b, 0xEE);
    EXPECT_EQ(radioctl::state().keySlots[0].length, 5u);
    EXPECT_EQ(hex(radioctl::state().keySlots[0].material.data(), 5), "0102030405");
    EXPECT_TRUE(fake().requests.empty()) << "the generators send nothing";
}

TEST_F(ExportsTest, FortyBitKeysFoldCharactersFourApart)
{
    // The cases pin down the fold. Swapping two characters four apart changes nothing, while
    // swapping neighbours does. Two equal four-character blocks give a different result from one
    // block, and three blocks give the same result as one.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"abcdefgh", "ebcdafgh", true},   // 'a' and 'e' swapped, 4 apart
        {"orbx420 key", "orbx420 kye", false},
        {"abcdefgh", "bacdefgh", false},  // swapped 1 apart
        {"abcd", "abcdabcd", false},      // folds to a zero seed
        {"abcd", "abcdabcdabcd", true},   // folds back to "abcd"
        {"x", "x", true},
    };
    for (const auto& c : cases) {
        const auto ka = radioctl::wepKeys40(c.a);
        const auto kb = radioctl::wepKeys40(c.b);
        ASSERT_TRUE(ka && kb);
        EXPECT_EQ(*ka == *kb, c.same) << c.a << " / " << c.b;
    }
    // A 99-character passphrase still yields keys from both generators.
    const std::string long99(99, 'q');
    EXPECT_TRUE(radioctl::wepKeys40(long99));
    EXPECT_TRUE(radioctl::wepKey104(long99));
}

TEST_F(ExportsTest, Passphrase128IsTheMd5OfTheRepeatedText)
{
    // The 14-byte buffer shows that exactly 13 bytes are written, and slot 0 records a length of
    // 13.
    std::array<std::uint8_t, 14> key;
    key.fill(0xEE);
    RT_Passphrase128("orbx420", key.data());
    EXPECT_EQ(hex(key.data(), 13), "5b37d35c93782e74a983415883");
    EXPECT_EQ(key[13], 0xEE);
    EXPECT_EQ(radioctl::state().keySlots[0].length, 13u);
    // 64 characters and more contribute their first 64.
    const std::string sixtyFour(64, 'k');
    EXPECT_EQ(radioctl::wepKey104(sixtyFour), radioctl::wepKey104(sixtyFour + "tail"));
}

TEST_F(ExportsTest, PreSharedKeyVectors)
{
    const struct {
        const char* passphrase;
        const char* ssid;
        const char* psk;
    } cases[] = {
        {"password", "IEEE", "f4283b8e6940bc1d97d04814799eeff98ed1b904ac01079fbff2591de6862e91"},
        {"ThisIsAPassword", "ThisIsASSID", "0dc6e368c20ad8b091d39484626366da2481302443ee8419b473201c1b64a0b6"},
    };
    for (const auto& c : cases) {
        // Each key is 32 bytes, compared as 64 hex digits.
        const radioctl::Psk psk = radioctl::derivePsk(c.passphrase, c.ssid);
        EXPECT_EQ(hex(psk.data(), psk.size()), c.psk) << c.passphrase;
    }
}

// ---- survey and association ----

TEST_F(ExportsTest, SurveyAsksAgainWithTheSizeTheDriverNeeds)
{
    RT_BSS_ENTRY records[RT_MAX_BSS];
    std::memset(records, 0xA5, sizeof records);
    // With no answer queued the query fails and the result is -1. The first query asks for 124
    // bytes.
    EXPECT_EQ(RT_SiteSurveyEx(records), -1) << "a failed query";
    EXPECT_EQ(fake().queriesOf(OID_802_11_BSSID_LIST).at(0).length, 124u);

    // A list the size of one empty-element entry, after two "bad length" answers.
    Bytes list(4 + 116, 0);
    const std::uint32_t one = 1, length = 116;
    std::memcpy(list.data(), &one, 4);
    std::memcpy(list.data() + 4, &length, 4);
    list[4 + 4 + 5] = 0x42;
    fake().requests.clear();
    // Each "bad length" answer's needed size is added to 124 for the next try, giving 424 and then
    // 724. The third answer succeeds.
    fake().queued[OID_802_11_BSSID_LIST] = {{ZELAPI_BAD_BUFFER_LENGTH, {}, 300},
                                             {ZELAPI_BAD_BUFFER_LENGTH, {}, 600},
                                             {ZELAPI_SUCCESS, list, 120}};
    EXPECT_EQ(RT_SiteSurveyEx(records), 1);
    const auto queries = fake().queriesOf(OID_802_11_BSSID_LIST);
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[1].length, 124u + 300u);
    EXPECT_EQ(queries[2].length, 124u + 600u);
    EXPECT_EQ(records[0].m_Bssid[5], 0x42);

    // An empty list, a failure on the retry and a driver that wants absurd room: -1, no record
    // touched.
    std::memset(records, 0xA5, sizeof records);
    // A list with a count of 0 gives -1 rather than 0, as does a failure on the retry or a needed
    // size of 0xFFFFFFFF. The 0xA5 check shows that no record was written in any of these cases.
    fake().queued[OID_802_11_BSSID_LIST] = {{ZELAPI_SUCCESS, FakeZelapi::u32(0), 4}};
    EXPECT_EQ(RT_SiteSurveyEx(records), -1);
    fake().queued[OID_802_11_BSSID_LIST] = {{ZELAPI_BAD_BUFFER_LENGTH, {}, 300},
                                             {ZELAPI_NDIS_FAILURE, {}, 0}};
    EXPECT_EQ(RT_SiteSurveyEx(records), -1);
    fake().queued[OID_802_11_BSSID_LIST] = {{ZELAPI_BAD_BUFFER_LENGTH, {}, 0xFFFFFFFFu}};
    EXPECT_EQ(RT_SiteSurveyEx(records), -1);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(records)[0], 0xA5);
}

TEST_F(ExportsTest, ChannelNameAndAccessPoint)
{
    // Channels 1 to 13 map to 2407 + 5 × channel MHz, 14 maps to 2484, and 36 and 15 follow 5000 +
    // 5 × channel. Channel 0 gives 2407000 kHz.
    const struct {
        std::int32_t channel;
        std::uint32_t khz;
    } cases[] = {{1, 2412000}, {6, 2437000}, {13, 2472000}, {14, 2484000},
                 {36, 5180000}, {15, 5075000}, {0, 2407000}};
    for (const auto& c : cases) {
        fake().requests.clear();
        RT_SetChannel(c.channel);
        const auto sets = fake().setsOf(OID_802_11_CONFIGURATION);
        ASSERT_EQ(sets.size(), 1u);
        ASSERT_EQ(sets[0].data.size(), 32u);
        Configuration config;
        std::memcpy(&config, sets[0].data.data(), 32);
        EXPECT_EQ(config.length, 32u);
        EXPECT_EQ(config.beacon_period, 100u);
        EXPECT_EQ(config.ds_config, c.khz) << "channel " << c.channel;
    }

    fake().requests.clear();
    // The SSID payload is a 4-byte length followed by 32 name bytes. A 40-character name is sent
    // with a length of 32.
    RT_SetSSID("CoffeeHouse");
    RT_SetSSID(std::string(40, 'n').c_str());
    const auto names = fake().setsOf(OID_802_11_SSID);
    ASSERT_EQ(names.size(), 2u);
    Ssid s;
    std::memcpy(&s, names[0].data.data(), 36);
    EXPECT_EQ(s.length, 11u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.ssid), 11), "CoffeeHouse");
    EXPECT_EQ(s.ssid[11], 0);
    std::memcpy(&s, names[1].data.data(), 36);
    EXPECT_EQ(s.length, 32u) << "a name is at most 32 bytes";

    // Not associated: the caller's name stays.
    char name[33] = "previous";
    // An answer whose length is 0 leaves the caller's text untouched. A 4-byte name is copied and
    // terminated.
    fake().standing[OID_802_11_SSID] = {0, Bytes(36, 0), 36};
    RT_GetSSID(name);
    EXPECT_STREQ(name, "previous");
    Bytes answer(36, 0);
    answer[0] = 4;
    std::memcpy(answer.data() + 4, "Cafe", 4);
    fake().standing[OID_802_11_SSID] = {0, answer, 36};
    RT_GetSSID(name);
    EXPECT_STREQ(name, "Cafe");
}

TEST_F(ExportsTest, BandInUse)
{
    const struct {
        std::optional<std::uint32_t> type;
        std::int32_t band;
    } cases[] = {{1, 1}, {3, 2}, {2, 3}, {0, 6}, {4, 6}, {9, 6}, {std::nullopt, 6}};
    for (const auto& c : cases) {
        fake().standing.erase(OID_802_11_NETWORK_TYPE_IN_USE);
        if (c.type)
            fake().standing[OID_802_11_NETWORK_TYPE_IN_USE] = {0, FakeZelapi::u32(*c.type), 4};
        EXPECT_EQ(RT_GetBssWirelessMode(), c.band);
    }
    EXPECT_FALSE(RT_AP_GetIsAPMode());
}

// ---- link status ----

TEST_F(ExportsTest, SignalRateAndChannel)
{
    const struct {
        std::int32_t rssi;
        std::int32_t percent;
    } signals[] = {{-20, 100}, {-80, 60}, {-81, 58}, {-100, 20}, {-115, 1}};
    for (const auto& c : signals) {
        fake().standing[OID_802_11_RSSI] = {0, FakeZelapi::u32(static_cast<std::uint32_t>(c.rssi)), 4};
        std::int32_t percent = -1;
        RT_GetStatusSignalInfo(&percent);
        EXPECT_EQ(percent, c.percent) << c.rssi;
    }

    // Link speed is divided by 10000 and truncated, so 55000 gives 5.
    for (auto [speed, mbps] : {std::pair{540000u, 54}, {55000u, 5}, {10000u, 1}}) {
        fake().standing[OID_GEN_LINK_SPEED] = {0, FakeZelapi::u32(speed), 4};
        EXPECT_EQ(RT_GetStatusDynamicRate(), mbps);
    }

    std::int32_t tx = -7, rx = -7, third = -7, fourth = -7;
    RT_GetRates(&tx, &rx, &third, &fourth);
    EXPECT_EQ(tx, -7) << "a failed query leaves the outputs";
    // Four 16-bit values at offset 8 are halved: 108, 22, 11 and 2 become 54, 11, 5 and 1. The
    // prepared query carries its length 16 in byte 0 and a 1 in byte 7.
    Bytes rates(16, 0);
    const std::uint16_t values[4] = {108, 22, 11, 2};
    std::memcpy(rates.data() + 8, values, 8);
    fake().standing[OID_VENDOR_RATES] = {0, rates, 16};
    RT_GetRates(&tx, &rx, &third, &fourth);
    EXPECT_EQ(tx, 54);
    EXPECT_EQ(rx, 11);
    EXPECT_EQ(third, 5);
    EXPECT_EQ(fourth, 1);
    const auto query = fake().queriesOf(OID_VENDOR_RATES).back();
    ASSERT_EQ(query.length, 16u);
    EXPECT_EQ(Bytes(query.data.begin(), query.data.begin() + 8),
              (Bytes{16, 0, 0, 0, 0, 0, 0, 1})) << "length and tag prepared";

    // The current channel is read from byte 8, and the first value comes back as 0.
    Bytes channel(12, 0);
    channel[8] = 11;
    fake().standing[OID_VENDOR_CHANNEL] = {0, channel, 12};
    std::int32_t first = -1, current = -1;
    RT_GetStatusChannelInfo(&first, &current);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(current, 11);

    // The country code is the three characters at offset 8 of a 56-byte answer.
    Bytes region(56, 0);
    std::memcpy(region.data() + 8, "JPN", 3);
    fake().standing[OID_VENDOR_REGION] = {0, region, 56};
    char code[4] = "???";
    RT_GetCountryCode(code);
    EXPECT_STREQ(code, "JPN");
}

TEST_F(ExportsTest, CountersSumAndCarry)
{
    // Twelve 32-bit words are compared. The frame counts 10, 3 and 2 add up to the same 15 as
    // RCV_OK, and 15 is expected in two words. Counters that are not answered come back as 0,
    // despite the 0xFF fill.
    fake().standing[OID_GEN_XMIT_OK] = {0, FakeZelapi::u32(100), 4};
    fake().standing[OID_GEN_XMIT_ERROR] = {0, FakeZelapi::u32(2), 4};
    fake().standing[OID_GEN_RCV_OK] = {0, FakeZelapi::u32(15), 4};
    fake().standing[OID_GEN_DIRECTED_FRAMES_RCV] = {0, FakeZelapi::u32(10), 4};
    fake().standing[OID_GEN_MULTICAST_FRAMES_RCV] = {0, FakeZelapi::u32(3), 4};
    fake().standing[OID_GEN_BROADCAST_FRAMES_RCV] = {0, FakeZelapi::u32(2), 4};
    RT_STATISTICS stats;
    std::memset(&stats, 0xFF, sizeof stats);
    RT_GetStatistics(&stats);
    const std::uint32_t expected[12] = {100, 2, 0, 0, 0, 15, 15, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&stats, expected, sizeof expected), 0);

    fake().standing.erase(OID_GEN_XMIT_OK);
    RT_GetStatistics(&stats);
    EXPECT_EQ(stats.m_dwXmitOk, 0u) << "a failed counter is 0";

    // 0xFFFFFFF0 + 0x20 + 0x100000000 = 0x200000010, and the first two addends alone pass 32 bits.
    // Only directed bytes are received, giving 5.
    fake().standing[OID_GEN_DIRECTED_BYTES_XMIT] = {0, FakeZelapi::u64(0xFFFFFFF0u), 8};
    fake().standing[OID_GEN_MULTICAST_BYTES_XMIT] = {0, FakeZelapi::u64(0x20), 8};
    fake().standing[OID_GEN_BROADCAST_BYTES_XMIT] = {0, FakeZelapi::u64(0x100000000ull), 8};
    fake().standing[OID_GEN_DIRECTED_BYTES_RCV] = {0, FakeZelapi::u64(5), 8};
    RT_EXT_STATISTICS ext;
    std::memset(&ext, 0xFF, sizeof ext);
    RT_GetExtendedStatistics(&ext);
    EXPECT_EQ(ext.m_ullBytesSent, 0x200000010ull);
    EXPECT_EQ(ext.m_ullBytesReceived, 5u);
}

TEST_F(ExportsTest, MacAddressAndLinkInfo)
{
    // Seven bytes are written, the six address bytes and then a 0, so the eighth byte keeps its
    // fill. The text form is 17 characters and a terminator, which leaves byte 18 untouched.
    fake().standing[OID_802_3_CURRENT_ADDRESS] = {0, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, 6};
    std::uint8_t mac[8];
    std::memset(mac, 0xEE, sizeof mac);
    RT_GetMacAddress(mac);
    EXPECT_EQ(hex(mac, 7), "0a1b2c3d4e5f00");
    EXPECT_EQ(mac[7], 0xEE);
    char text[19];
    std::memset(text, 'Z', sizeof text);
    RT_GetMacAddressString(text);
    EXPECT_STREQ(text, "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(text[18], 'Z');

    std::int32_t connected = -1, mode = -1;
    char ssid[33] = "stale";
    std::uint8_t bssid[6] = {9, 9, 9, 9, 9, 9};
    // With every query failing, the link info overwrites the stale outputs with "not connected",
    // an empty name and a zero BSSID.
    EXPECT_EQ(RT_GetStatusMediaStatus(), 0) << "a failed query reads as not connected";
    RT_GetStatusLinkInfo(&connected, &mode, ssid, bssid);
    EXPECT_EQ(connected, 0);
    EXPECT_STREQ(ssid, "");
    EXPECT_EQ(hex(bssid, 6), "000000000000");

    // A connect-status answer of 0 reads as connected 1. A full 32-character name fills the whole
    // 33-byte buffer including its terminator.
    fake().standing[OID_GEN_MEDIA_CONNECT_STATUS] = {0, FakeZelapi::u32(0), 4};
    fake().standing[OID_802_11_INFRASTRUCTURE_MODE] = {0, FakeZelapi::u32(1), 4};
    Bytes name(36, 0);
    name[0] = 32;
    std::memset(name.data() + 4, 'N', 32);
    fake().standing[OID_802_11_SSID] = {0, name, 36};
    fake().standing[OID_802_11_BSSID] = {0, {2, 0xC0, 0xFF, 0xEE, 0, 1}, 6};
    RT_GetStatusLinkInfo(&connected, &mode, ssid, bssid);
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(std::string(ssid), std::string(32, 'N'));
    EXPECT_EQ(hex(bssid, 6), "02c0ffee0001");
}

// ---- radio configuration ----

TEST_F(ExportsTest, WirelessModeWritesOnlyWhenChangedOrDensitySet)
{
    // The first set writes even though mode 2 is the state's starting value, because nothing has
    // been applied since load. After that only a new mode or a density change triggers a write,
    // and a power-save change does not.
    fake().chipConfig = tZELAPI_VXK3X_CONFIG{32, 0, 1, 1, 0, 0, 0, 1};
    const struct {
        const char* step;
        std::function<void()> call;
        bool writes;
    } steps[] = {
        {"mode 2 right after load", [] { RT_SetWirelessMode(2); }, true},
        {"mode 2 again", [] { RT_SetWirelessMode(2); }, false},
        {"mode 5", [] { RT_SetWirelessMode(5); }, true},
        {"mode 5 again", [] { RT_SetWirelessMode(5); }, false},
        {"power save alone does not re-apply", [] { RT_SetPowerSaveMode(1); RT_SetWirelessMode(5); }, false},
        {"density, then mode 5 again", [] { RT_SetDensityMode(2); RT_SetWirelessMode(5); }, true},
        {"and once more", [] { RT_SetWirelessMode(5); }, false},
    };
    for (const auto& s : steps) {
        const std::size_t before = fake().chipWrites.size();
        s.call();
        EXPECT_EQ(fake().chipWrites.size() - before, s.writes ? 1u : 0u) << s.step;
    }
    // Mode 5 gives 802.11 member 0 with bonding on. Power save 1 maps to member 2. The two members
    // the exports never set keep the values read from the chip.
    const tZELAPI_VXK3X_CONFIG& last = fake().chipWrites.back();
    EXPECT_EQ(last.m_n80211Mode, 0);
    EXPECT_EQ(last.m_nChannelBondingMode, 1);
    EXPECT_EQ(last.m_nPowerSaveMode, 2) << "power save 1 maps to member 2";
    EXPECT_EQ(last.m_nNetworkDensity, 2);
    EXPECT_EQ(last.m_nCompressionMode, 1) << "kept as read";
    EXPECT_EQ(last.m_nEnhancedRates, 1) << "kept as read";
    EXPECT_EQ(RT_GetWirelessMode(), 5);
    EXPECT_EQ(RT_GetDensityMode(), 2);
}

TEST_F(ExportsTest, WirelessModeTable)
{
    const struct {
        std::int32_t mode, member80211, bonding;
    } cases[] = {{0, 0, 0}, {1, 2, 0}, {2, 3, 0}, {3, 1, 0}, {4, 0, 0}, {5, 0, 1}};
    fake().chipConfig = tZELAPI_VXK3X_CONFIG{32, 1, 0, 0, 0, 2, 0, 0};
    for (const auto& c : cases) {
        // Setting the density before each call forces a write even when the mode repeats. A
        // density of 7 is stored as member 0.
        RT_SetDensityMode(7);  // outside 0..2: member 0
        RT_SetWirelessMode(c.mode);
        ASSERT_FALSE(fake().chipWrites.empty());
        EXPECT_EQ(fake().chipWrites.back().m_n80211Mode, c.member80211) << "mode " << c.mode;
        EXPECT_EQ(fake().chipWrites.back().m_nChannelBondingMode, c.bonding) << "mode " << c.mode;
        EXPECT_EQ(fake().chipWrites.back().m_nNetworkDensity, 0);
        EXPECT_EQ(fake().chipWrites.back().m_nPowerSaveMode, 1) << "power save 0 maps to member 1";
    }

    // A failed read still counts as applied.
    radioctl::resetState();
    fake().chipConfig.reset();
    fake().chipWrites.clear();
    RT_SetWirelessMode(3);
    fake().chipConfig = tZELAPI_VXK3X_CONFIG{32, 0, 0, 0, 0, 0, 0, 0};
    RT_SetWirelessMode(3);
    EXPECT_TRUE(fake().chipWrites.empty());
}

TEST_F(ExportsTest, BandsAndRates)
{
    // The failing set stops the call at the first of the three band requests. Asking for all three
    // bands sends types 2, 1 and 3 in that order.
    fake().setResults[OID_802_11_NETWORK_TYPE_IN_USE] = ZELAPI_NDIS_FAILURE;
    EXPECT_FALSE(RT_EnableWirelessMode(false, true, true));
    EXPECT_EQ(fake().setsOf(OID_802_11_NETWORK_TYPE_IN_USE).size(), 1u) << "the first failure ends it";
    fake().setResults.clear();
    fake().requests.clear();
    EXPECT_TRUE(RT_EnableWirelessMode(true, true, true));
    const auto sets = fake().setsOf(OID_802_11_NETWORK_TYPE_IN_USE);
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0].data, FakeZelapi::u32(2));
    EXPECT_EQ(sets[1].data, FakeZelapi::u32(1));
    EXPECT_EQ(sets[2].data, FakeZelapi::u32(3));

    fake().requests.clear();
    // One query of the desired rates comes first. Then an 8-byte set is sent with 108 (54 × 2) in
    // the first byte and zeros after it.
    RT_ForceTxDataRate(54);
    ASSERT_EQ(fake().setsOf(OID_802_11_DESIRED_RATES).size(), 1u);
    EXPECT_EQ(fake().setsOf(OID_802_11_DESIRED_RATES)[0].data, (Bytes{108, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fake().queriesOf(OID_802_11_DESIRED_RATES).size(), 1u);

    fake().requests.clear();
    std::uint32_t value = 1;
    RT_SetOID(OID_802_11_INFRASTRUCTURE_MODE, &value, 4);
    ASSERT_EQ(fake().requests.size(), 1u);
    EXPECT_EQ(fake().requests[0].data, FakeZelapi::u32(1));

    fake().requests.clear();
    // None of these calls sends a request. The OR is 0 only when all four getters return 0.
    std::uint32_t size = 572;
    RT_SetPreambleMode(1);
    RT_SetRates();
    RT_SetRatesG();
    RT_CustomRequest(0x813BFE1C, nullptr, &size);
    EXPECT_TRUE(fake().requests.empty());
    EXPECT_EQ(RT_GetPreambleMode() | RT_GetPowerSaveMode() | RT_GetRTSThreshold() | RT_GetFragmentationThreshold(), 0);
}

// ---- registry ----

class RegistryExportsTest : public ExportsTest {
protected:
    // As a fixture member this root is created for each test and removed when the test ends.
    orbx_testing::TempHostRoot root_{"radioctl-registry"};
};

TEST_F(RegistryExportsTest, XpConfigFollowsControlFlags)
{
    fake().adapters = {"ORBX420"};
    ASSERT_TRUE(RT_Initialize());
    // Initialization has to come first, because the key path below uses the bound adapter's
    // instance id. With no key at all the adapter counts as managed.
    EXPECT_TRUE(RT_IsXPConfig()) << "no key: the host's service counts as managing";

    const std::string key = "SOFTWARE\\Microsoft\\WZCSVC\\Parameters\\Interfaces\\" + fakeInstanceId(0);
    winhost::HKEY h = nullptr;
    ASSERT_EQ(winhost::RegCreateKeyEx(winhost::HKEY_LOCAL_MACHINE, key, winhost::KEY_ALL_ACCESS, &h, nullptr), 0);
    EXPECT_TRUE(RT_IsXPConfig()) << "no value";
    // Only bit 15 (0x8000) decides the answer, as 0x7FFF and 0xFFFF8001 show.
    for (auto [flags, managed] : {std::pair{0x8000u, true}, {0x7FFFu, false}, {0xFFFF8001u, true}, {0u, false}}) {
        ASSERT_EQ(winhost::RegSetValueEx(h, "ControlFlags", winhost::REG_DWORD,
                                         reinterpret_cast<const winhost::BYTE*>(&flags), 4), 0);
        EXPECT_EQ(RT_IsXPConfig(), managed) << std::hex << flags;
    }
    ASSERT_EQ(winhost::RegSetValueEx(h, "ControlFlags", winhost::REG_DWORD, nullptr, 0), 0);
    // A zero-size value is treated like a missing one.
    EXPECT_TRUE(RT_IsXPConfig()) << "a value of size 0";
    winhost::RegCloseKey(h);
}

TEST_F(RegistryExportsTest, NoClassKeyMeansUnplugged)
{
    // The empty registry root has no class subkey that could match the adapter's hardware id.
    EXPECT_TRUE(RT_IsUnplug());
}

}  // namespace
}  // namespace radioctl_test
