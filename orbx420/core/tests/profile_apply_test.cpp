/*
 * Checks ProfileApplier by replacing the radio, sleeper and scan requester with recorders that
 * each append one text line per call to a single shared vector. A test can then compare the whole
 * ordered sequence, waits and scan requests included, against an expected list. Expected lists are
 * built from a shared radio prefix plus a tail for each kind of security, joined with concat.
 * Fields on the fake radio steer its answers, and the on_ssid hook lets a test change them at the
 * moment an SSID is set. ScanList is also checked on its own for snapshot lifetime, the idle event
 * and concurrent publishing.
 */
#include "core_fixture.h"

#include "orbx420/profile_apply.h"
#include "orbx420/profile_keys.h"

#include "testing/cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace orbx420;
using Calls = std::vector<std::string>;

// Writes lowercase hex, two digits per byte, high nibble first: the bytes 0x1a 0x2b become "1a2b".
// An n of zero gives an empty string, which is why empty WEP slots log with a trailing space.
std::string hex(const std::uint8_t* data, std::size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Records every RT_ call as a line; answers from its fields.
class RecordingRadio : public RadioControl {
public:
    // Holds one entry per call, in call order. The sleeper and scan requester append to this same
    // vector, so their lines interleave with the radio's.
    Calls calls;
    // Returned by RT_GetStatusMediaStatus. In the WEP tests a value of 1 stops the shared-key
    // retry, and in the link-any test it marks a successful try.
    int32_t media_status = 0;
    int32_t link_connected = 0;
    bool ap_mode = false;
    bool xp_config = false;
    // Returned by RT_GetDefaultEncryptionAlgorithm. With the default 0 the applier sends
    // SetPrivacy 1.
    int32_t algorithm = 0;
    // Copies of the last buffers passed to RT_CustomRequest and RT_SetOID, kept so tests can check
    // the layout byte by byte after the call returns.
    std::vector<std::uint8_t> last_custom, last_oid;
    // Runs on RT_SetSSID: what the air does when the name is set.
    std::function<void(const std::string&)> on_ssid;

    void log(const std::string& line) { calls.push_back(line); }

    int32_t RT_SiteSurveyBegin() override { log("SiteSurveyBegin"); return 1; }
    int32_t RT_SiteSurveyEx(RT_BSS_ENTRY*) override { log("SiteSurveyEx"); return -1; }
    void RT_Disassociate() override { log("Disassociate"); }
    void RT_SetNetworkType(int32_t m) override { log("SetNetworkType " + std::to_string(m)); }
    void RT_SetChannel(int32_t c) override { log("SetChannel " + std::to_string(c)); }
    void RT_SetDensityMode(int32_t m) override { log("SetDensityMode " + std::to_string(m)); }
    bool RT_EnableWirelessMode(bool a, bool b, bool g) override
    {
        // std::to_string of a bool gives 0 or 1, so a=false, b=true, g=true logs as
        // "EnableWirelessMode 011".
        log("EnableWirelessMode " + std::to_string(a) + std::to_string(b) + std::to_string(g));
        return true;
    }
    void RT_SetWirelessMode(int32_t m) override { log("SetWirelessMode " + std::to_string(m)); }
    void RT_SetPrivacy(int32_t p) override { log("SetPrivacy " + std::to_string(p)); }
    void RT_SetAuthenticaionMode(int32_t m) override { log("SetAuthenticaionMode " + std::to_string(m)); }
    bool RT_AP_GetIsAPMode() override { log("AP_GetIsAPMode"); return ap_mode; }
    void RT_SetSSID(const char* ssid) override
    {
        log("SetSSID " + std::string(ssid));
        if (on_ssid)
            on_ssid(ssid);
    }
    void RT_SetWEPKey(int32_t i, uint32_t length, const uint8_t* key) override
    {
        log("SetWEPKey " + std::to_string(i) + " " + std::to_string(length) + " " + hex(key, length));
    }
    void RT_SetDefaultKeyID(int32_t i) override { log("SetDefaultKeyID " + std::to_string(i)); }
    void RT_SetEncryptionStatus(int32_t s) override { log("SetEncryptionStatus " + std::to_string(s)); }
    int32_t RT_GetDefaultEncryptionAlgorithm() override { log("GetDefaultEncryptionAlgorithm"); return algorithm; }
    void RT_WPA(int32_t mode, const char* passphrase) override
    {
        log("WPA " + std::to_string(mode) + " " + passphrase);
    }
    void RT_SetOID(uint32_t oid, void* data, uint32_t length) override
    {
        // The buffer must be writable: the test writes to it as a library may.
        auto* bytes = static_cast<std::uint8_t*>(data);
        last_oid.assign(bytes, bytes + length);
        if (length)
            bytes[0] = bytes[0];
        char text[16];
        std::snprintf(text, sizeof text, "%08X", oid);
        // OIDs log as eight uppercase hex digits. The payload is appended only for buffers up to 8
        // bytes, so a 4-byte value 1 logs as "SetOID 0D010108 4 01000000", while the 36- and
        // 1000-byte buffers log only their length.
        log("SetOID " + std::string(text) + " " + std::to_string(length) +
            (length <= 8 ? " " + hex(bytes, length) : ""));
    }
    void RT_CustomRequest(uint32_t code, void* data, uint32_t* length) override
    {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", code);
        // Copies *length bytes in full into last_custom. Only the code and the length go to the
        // log.
        last_custom.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + *length);
        log("CustomRequest " + std::string(text) + " " + std::to_string(*length));
    }
    void RT_ReNewIPAddress(int32_t r, int32_t a) override
    {
        log("ReNewIPAddress " + std::to_string(r) + " " + std::to_string(a));
    }
    int32_t RT_GetStatusMediaStatus() override { log("GetStatusMediaStatus"); return media_status; }
    // Always reports mode 1, an empty SSID and an all-zero BSSID; only the connected flag is under
    // test control.
    void RT_GetStatusLinkInfo(int32_t* connected, int32_t* mode, char* ssid, uint8_t* bssid) override
    {
        log("GetStatusLinkInfo");
        *connected = link_connected;
        *mode = 1;
        ssid[0] = '\0';
        std::memset(bssid, 0, 6);
    }
    bool RT_IsXPConfig() override { log("IsXPConfig"); return xp_config; }
};

// Logs each wait as "sleep <ms>" instead of waiting, so timing is checked by order and value and
// the tests run at once.
class RecordingSleeper : public Sleeper {
public:
    explicit RecordingSleeper(Calls& calls) : calls_(calls) {}
    void sleep(std::chrono::milliseconds d) override { calls_.push_back("sleep " + std::to_string(d.count())); }

private:
    Calls& calls_;
};

// Logs each scan request into the shared call list; the link-any tests count these lines.
class CountingScanRequester : public ScanRequester {
public:
    explicit CountingScanRequester(Calls& calls) : calls_(calls) {}
    void post_scan_command() override { calls_.push_back("post Scan 1007"); }

private:
    Calls& calls_;
};

// Uses the SSID as the profile name too and fixes channel 6, which is why every expected radio
// prefix contains "SetChannel 6".
ProfilePair profile(const std::string& ssid, std::uint32_t flags)
{
    ProfilePair pair{empty_profile(), default_extension(ssid)};
    set_field(pair.profile.profile_name, ssid);
    set_field(pair.profile.ssid, ssid);
    pair.profile.flags = flags;
    pair.profile.channel = 6;
    return pair;
}

// The address is released before the new association starts, never after it.
const Calls kRadioInfra = {"Disassociate",     "ReNewIPAddress 1 0",     "SetNetworkType 1", "SetChannel 6",
                           "SetDensityMode 0", "EnableWirelessMode 011", "SetWirelessMode 5"};
// Differs from kRadioInfra only in SetNetworkType 0. In these tests, flags with bit 0x08 set
// (0x419, 0x41D, 0xC1F, 0x018) get the infrastructure prefix, and those without it (0x411, 0x415,
// 0xC17) get this one.
const Calls kRadioAdhoc = {"Disassociate",     "ReNewIPAddress 1 0",     "SetNetworkType 0", "SetChannel 6",
                           "SetDensityMode 0", "EnableWirelessMode 011", "SetWirelessMode 5"};

// Joins the parts in the given order into one expected call list.
Calls concat(std::initializer_list<Calls> parts)
{
    Calls all;
    for (const Calls& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Members are built in declaration order. The recorders bind to radio_.calls, so radio_ must come
// first, and applier_ must come last because it holds references to all four.
class ProfileApplyTest : public ::testing::Test {
protected:
    RecordingRadio radio_;
    RecordingSleeper sleeper_{radio_.calls};
    CountingScanRequester requester_{radio_.calls};
    ScanList scans_;
    ProfileApplier applier_{radio_, sleeper_, scans_, requester_};
};

// Slot 1 gets a 5-byte key and slot 2 a 13-byte key of 0xCC. Slots 0 and 3 keep the lengths
// empty_profile gives them, which the expected calls show as zero.
ProfilePair wep_pair(std::uint32_t flags, std::uint16_t default_key = 1)
{
    ProfilePair p = profile("Warehouse", flags);
    p.profile.key_length[1] = 5;
    std::memcpy(p.profile.key[1], "\x1a\x2b\x3c\x4d\x5e", 5);
    p.profile.key_length[2] = 13;
    std::memset(p.profile.key[2], 0xCC, 13);
    p.profile.default_key_index = default_key;
    return p;
}

// Every one of the four slots is sent, empty ones with length 0. Privacy defaults to 1 because the
// fake radio's algorithm is 0 and the applier sends that plus one. The default key ID is 1,
// matching wep_pair's default.
Calls wep_calls(int auth, int privacy = 1)
{
    return {"SetAuthenticaionMode " + std::to_string(auth), "SetWEPKey 0 0 ", "SetWEPKey 1 5 1a2b3c4d5e",
            "SetWEPKey 2 13 cccccccccccccccccccccccccc", "SetWEPKey 3 0 ", "SetDefaultKeyID 1",
            "SetEncryptionStatus 0", "GetDefaultEncryptionAlgorithm",
            "SetPrivacy " + std::to_string(privacy), "SetSSID Warehouse"};
}

// Infrastructure WEP first tries authentication mode 2, waits 3000 ms and reads media status 0. It
// then surveys, sets up the radio again and retries with mode 1.
TEST_F(ProfileApplyTest, WepInfrastructureRetriesWithSharedKeyAfter3000ms)
{
    applier_.apply(wep_pair(0x419));
    EXPECT_EQ(radio_.calls, concat({{"SiteSurveyBegin"}, kRadioInfra, wep_calls(2),
                                    {"sleep 3000", "GetStatusMediaStatus", "SiteSurveyBegin"},
                                    kRadioInfra, wep_calls(1)}));
}

TEST_F(ProfileApplyTest, WepInfrastructureThatConnectsIsNotRetried)
{
    // Media status 1 after the wait ends the apply, so the sequence stops at GetStatusMediaStatus.
    radio_.media_status = 1;
    applier_.apply(wep_pair(0x419));
    EXPECT_EQ(radio_.calls, concat({{"SiteSurveyBegin"}, kRadioInfra, wep_calls(2),
                                    {"sleep 3000", "GetStatusMediaStatus"}}));
}

TEST_F(ProfileApplyTest, WepAdhocIsAppliedOnceWithAutomaticAuthentication)
{
    // Ad hoc WEP (0x411) gets mode 2 with no wait and no status check.
    applier_.apply(wep_pair(0x411));
    EXPECT_EQ(radio_.calls, concat({{"SiteSurveyBegin"}, kRadioAdhoc, wep_calls(2)}));
}

TEST_F(ProfileApplyTest, WepStoredLengthsNeverReachBeyondTheKeyField)
{
    // Index 65535 is passed through unchanged. Slot 3's stored length of 26 is cut to the 16-byte
    // field, so 16 bytes are sent, all zero here.
    ProfilePair p = wep_pair(0x411, 65535);
    p.profile.key_length[3] = 26;  // hexadecimal text: more than the 16-byte field
    applier_.apply(p);
    EXPECT_NE(std::find(radio_.calls.begin(), radio_.calls.end(), "SetWEPKey 3 16 00000000000000000000000000000000"),
              radio_.calls.end());
    EXPECT_NE(std::find(radio_.calls.begin(), radio_.calls.end(), "SetDefaultKeyID 65535"), radio_.calls.end());
}

TEST_F(ProfileApplyTest, PrivacyIsTheLibrarysAlgorithmPlusOne)
{
    // Algorithm 2 from the library gives SetPrivacy 3.
    radio_.algorithm = 2;
    radio_.media_status = 1;
    applier_.apply(wep_pair(0x411));
    EXPECT_NE(std::find(radio_.calls.begin(), radio_.calls.end(), "SetPrivacy 3"), radio_.calls.end());
}

// Fills psk with 1..32 so the block checks can find its first and last bytes. A passphrase_length
// of 20 is the passphrase's length in characters.
ProfilePair wpa_pair(std::uint32_t flags)
{
    ProfilePair p = profile("HomeWPA", flags);
    set_field(p.profile.passphrase, "orbx420 home network");
    p.profile.passphrase_length = 20;
    for (int i = 0; i < 32; ++i)
        p.profile.psk[i] = static_cast<std::uint8_t>(i + 1);
    std::memcpy(p.profile.bssid, "\x02\x40\x4d\x00\x00\x01", 6);
    return p;
}

TEST_F(ProfileApplyTest, WpaPsk)
{
    // 0x41D sends WPA mode 4 with the passphrase, a 4-byte OID value of 1, authentication 4 and
    // encryption 5. The 572-byte custom request follows, then the SSID.
    applier_.apply(wpa_pair(0x41D));
    EXPECT_EQ(radio_.calls, concat({{"SiteSurveyBegin"}, kRadioInfra,
                                    {"WPA 4 orbx420 home network", "SetOID 0D010108 4 01000000",
                                     "SetAuthenticaionMode 4", "SetEncryptionStatus 5",
                                     "CustomRequest 813BFE1C 572", "SetSSID HomeWPA"}}));
    // Layout: word 0 is 0, the word at 4 is the SSID length 7, and the SSID starts at 8 with a
    // zero at 15. The BSSID is at 44 and key length 32 at 52. The key fills 56..87, with psk[0]=1
    // at 56 and psk[31]=32 at 87. Byte 570 is 0 for WPA, and the rest from 88 on is zero.
    const auto& block = radio_.last_custom;
    ASSERT_EQ(block.size(), 572u);
    std::uint32_t word = 0;
    std::memcpy(&word, block.data(), 4);
    EXPECT_EQ(word, 0u);
    std::memcpy(&word, block.data() + 4, 4);
    EXPECT_EQ(word, 7u);
    EXPECT_EQ(std::string(block.begin() + 8, block.begin() + 15), "HomeWPA");
    EXPECT_EQ(block[15], 0);
    EXPECT_EQ(hex(block.data() + 44, 6), "02404d000001");
    std::memcpy(&word, block.data() + 52, 4);
    EXPECT_EQ(word, 32u);
    EXPECT_EQ(block[56], 1);
    EXPECT_EQ(block[87], 32);
    EXPECT_EQ(block[570], 0);
    // Byte 570 is skipped because it carries the WPA/WPA2 choice, which Wpa2Psk shows becoming 1.
    for (std::size_t i = 88; i < 572; ++i) {
        if (i != 570) {
            ASSERT_EQ(block[i], 0) << i;
        }
    }
}

TEST_F(ProfileApplyTest, Wpa2Psk)
{
    applier_.apply(wpa_pair(0xC1F));
    EXPECT_EQ(radio_.calls, concat({{"SiteSurveyBegin"}, kRadioInfra,
                                    {"WPA 7 orbx420 home network", "SetOID 0D01011B 4 07000000",
                                     "SetAuthenticaionMode 7", "SetEncryptionStatus 7",
                                     "CustomRequest 813BFE1C 572", "SetSSID HomeWPA"}}));
    // Byte 570 is 1 for WPA2, where it is 0 for WPA.
    EXPECT_EQ(radio_.last_custom[570], 1);
}

TEST_F(ProfileApplyTest, AdhocWpaSendsTheKeyRequest)
{
    // Ad hoc WPA2 sends no WPA call and no custom request; the key goes out as a 1000-byte OID
    // buffer instead.
    applier_.apply(wpa_pair(0xC17));
    EXPECT_EQ(radio_.calls, concat({{"SiteSurveyBegin"}, kRadioAdhoc,
                                    {"SetAuthenticaionMode 5", "SetEncryptionStatus 6", "SetOID 0D01011D 1000",
                                     "SetSSID HomeWPA"}}));
    // The key, psk bytes 1..32, sits at 32..63 after a 32-byte header, and only zeros follow it in
    // the 1000 bytes.
    const auto& key = radio_.last_oid;
    ASSERT_EQ(key.size(), 1000u);
    EXPECT_EQ(hex(key.data(), 12), "470000000000000020000000");  // Length 71, index 0, 32 bytes
    EXPECT_EQ(hex(key.data() + 12, 6), "ffffffffffff");
    EXPECT_EQ(hex(key.data() + 24, 8), "0000000000000000");  // KeyRSC
    EXPECT_EQ(key[32], 1);
    EXPECT_EQ(key[63], 32);
    for (std::size_t i = 64; i < key.size(); ++i) {
        ASSERT_EQ(key[i], 0) << i;
    }
    radio_.calls.clear();
    applier_.apply(wpa_pair(0x415));
    // Index 9 is the call after SiteSurveyBegin, the seven prefix calls and SetAuthenticaionMode.
    EXPECT_EQ(radio_.calls[9], "SetEncryptionStatus 4") << "WPA-PSK ad hoc uses TKIP";
}

TEST_F(ProfileApplyTest, OpenNetwork)
{
    // Open networks send privacy 0 and ask whether the adapter is in access-point mode before
    // choosing authentication.
    applier_.apply(profile("CoffeeHouse", 0x018));
    EXPECT_EQ(radio_.calls, concat({{"SiteSurveyBegin"}, kRadioInfra,
                                    {"SetPrivacy 0", "AP_GetIsAPMode", "SetAuthenticaionMode 0",
                                     "SetSSID CoffeeHouse"}}));
}

TEST_F(ProfileApplyTest, OpenNetworkInAccessPointModeTakesTheKindBits)
{
    radio_.ap_mode = true;
    // With ap_mode set, 0x01C yields authentication mode 2, where 0x018 outside AP mode yields 0.
    applier_.apply(profile("CoffeeHouse", 0x01C));
    EXPECT_NE(std::find(radio_.calls.begin(), radio_.calls.end(), "SetAuthenticaionMode 2"), radio_.calls.end());
}

TEST_F(ProfileApplyTest, WithoutTheRenewalBeforeWindows2000)
{
    // Passing false as the fifth constructor argument builds an applier without the address
    // renewal; only the final SetSSID is checked here.
    ProfileApplier old(radio_, sleeper_, scans_, requester_, false);
    old.apply(profile("CoffeeHouse", 0x018));
    EXPECT_EQ(radio_.calls.back(), "SetSSID CoffeeHouse");
}

TEST_F(ProfileApplyTest, Disconnect)
{
    applier_.disconnect();
    // Disconnect drops the association, sends 36 zero bytes to OID 0D010102, then renews the
    // address.
    EXPECT_EQ(radio_.calls, (Calls{"Disassociate", "SetOID 0D010102 36", "ReNewIPAddress 1 0"}));
    EXPECT_EQ(radio_.last_oid, std::vector<std::uint8_t>(36, 0));
}

TEST_F(ProfileApplyTest, ApplyByNameStopsAfterTheScanWhenTheNameIsUnknown)
{
    ProfileTable table;
    table.profiles[0] = profile("CoffeeHouse", 0x018).profile;
    table.count = 1;
    // An unknown name ends right after the survey, with no radio setup. The call list is not
    // cleared, so the second apply is checked only through back().
    applier_.apply_by_name(table, "Elsewhere");
    EXPECT_EQ(radio_.calls, (Calls{"SiteSurveyBegin"}));
    applier_.apply_by_name(table, "CoffeeHouse");
    EXPECT_EQ(radio_.calls.back(), "SetSSID CoffeeHouse");
}

// Each row holds the network kind, the four mode bytes of the extension, and the expected a/b/g
// enables with the mode number.
struct ModeCase : orbx_testing::NamedCase {
    bool infrastructure;
    std::uint8_t b, g, mimo126, mimo240;
    RadioMode expected;
};

class RadioModeTable : public ::testing::TestWithParam<ModeCase> {};

TEST_P(RadioModeTable, Chooses)
{
    const ModeCase& c = GetParam();
    ProfileExtRecord ext = default_extension("x");
    ext.mode_11b = c.b;
    ext.mode_11g = c.g;
    ext.mode_mimo126 = c.mimo126;
    ext.mode_mimo240 = c.mimo240;
    const RadioMode m = radio_mode(c.infrastructure, ext);
    EXPECT_EQ(m.a, c.expected.a);
    EXPECT_EQ(m.b, c.expected.b);
    EXPECT_EQ(m.g, c.expected.g);
    EXPECT_EQ(m.mode, c.expected.mode);
}

// The rows show precedence. Ad hoc always gives mode 5 whatever the bytes, then mimo240 gives 5
// and mimo126 gives 4 even with b and g set. After that, b and g together give 0, b alone 1 with g
// off, g alone 2 with b off, and neither 3 with both on. a is never enabled.
INSTANTIATE_TEST_SUITE_P(
    Modes, RadioModeTable,
    ::testing::Values(ModeCase{{"adhoc_any_bytes"}, false, 1, 0, 0, 0, {false, true, true, 5}},
                      ModeCase{{"mimo240"}, true, 0, 0, 0, 1, {false, true, true, 5}},
                      ModeCase{{"mimo126"}, true, 1, 1, 1, 0, {false, true, true, 4}},
                      ModeCase{{"no_b_no_g"}, true, 0, 0, 0, 0, {false, true, true, 3}},
                      ModeCase{{"b_and_g"}, true, 1, 1, 0, 0, {false, true, true, 0}},
                      ModeCase{{"b_only"}, true, 1, 0, 0, 0, {false, true, false, 1}},
                      ModeCase{{"g_only"}, true, 0, 1, 0, 0, {false, false, true, 2}}),
    orbx_testing::CaseName());

// Returns a zeroed entry with the SSID copied up to 32 bytes, plus the two fields the skip test
// varies.
RT_BSS_ENTRY network(const char* ssid, std::uint8_t infrastructure, std::uint8_t privacy)
{
    RT_BSS_ENTRY e{};
    std::strncpy(e.m_szSsid, ssid, 32);
    e.m_nInfrastructureMode = infrastructure;
    e.m_nPrivacy = privacy;
    return e;
}

TEST_F(ProfileApplyTest, LinkAnySkipsPrivateAdhocAndUnnamedNetworks)
{
    // Only "First" and "Second" are open, infrastructure and named. Each try is followed by a 2000
    // ms wait and a link check.
    const RT_BSS_ENTRY list[] = {network("Secret", 1, 1), network("Party", 0, 0), network("", 1, 0),
                                 network("First", 1, 0), network("Second", 1, 0)};
    scans_.publish(list);
    applier_.link_any();
    Calls tried;
    for (const std::string& c : radio_.calls)
        if (c.rfind("SetSSID ", 0) == 0)
            tried.push_back(c);
    EXPECT_EQ(tried, (Calls{"SetSSID First", "SetSSID Second"}));
    EXPECT_EQ(std::count(radio_.calls.begin(), radio_.calls.end(), "sleep 2000"), 2);
    EXPECT_EQ(std::count(radio_.calls.begin(), radio_.calls.end(), "GetStatusLinkInfo"), 2);
}

TEST_F(ProfileApplyTest, LinkAnyStopsAtTheFirstNetworkThatAssociates)
{
    const RT_BSS_ENTRY list[] = {network("First", 1, 0), network("Second", 1, 0)};
    scans_.publish(list);
    // The hook marks the link up at the moment "First" is set, so the trace must end right after
    // its check, without trying "Second".
    radio_.on_ssid = [this](const std::string& ssid) {
        radio_.link_connected = ssid == "First";
        radio_.media_status = ssid == "First";
    };
    applier_.link_any();
    const Calls expected_tail = {"SetSSID First", "sleep 2000", "GetStatusLinkInfo",
                                 "GetStatusMediaStatus"};
    ASSERT_GE(radio_.calls.size(), expected_tail.size());
    EXPECT_EQ(Calls(radio_.calls.end() - static_cast<std::ptrdiff_t>(expected_tail.size()), radio_.calls.end()),
              expected_tail);
}

TEST_F(ProfileApplyTest, LinkAnyGivesUpAfter21AttemptsWithoutAScanList)
{
    radio_.xp_config = true;  // Windows manages the adapter: no Scan command
    applier_.link_any();
    // With no scan list the applier waits 1000 ms per round and gives up after 21 rounds.
    EXPECT_EQ(std::count(radio_.calls.begin(), radio_.calls.end(), "sleep 1000"), 21);
    EXPECT_EQ(std::count(radio_.calls.begin(), radio_.calls.end(), "post Scan 1007"), 0);
    EXPECT_EQ(std::count_if(radio_.calls.begin(), radio_.calls.end(),
                            [](const std::string& c) { return c.rfind("SetSSID", 0) == 0; }),
              0);
}

TEST_F(ProfileApplyTest, LinkAnyAsksForAScanWhenNoneRuns)
{
    applier_.link_any();
    // With no scan running, each of the 21 rounds posts one scan request. Once scan_started marks
    // a scan as running, no requests are posted, but the waits remain.
    EXPECT_EQ(std::count(radio_.calls.begin(), radio_.calls.end(), "post Scan 1007"), 21);
    radio_.calls.clear();
    scans_.scan_started();
    applier_.link_any();
    EXPECT_EQ(std::count(radio_.calls.begin(), radio_.calls.end(), "post Scan 1007"), 0);
    EXPECT_EQ(std::count(radio_.calls.begin(), radio_.calls.end(), "sleep 1000"), 21);
}

TEST_F(ProfileApplyTest, LinkAnyUsesAListPublishedWhileItWaits)
{
    int waits = 0;
    // Publishes a one-entry list on the third wait, so the applier must read the list again
    // between waits instead of keeping its first, empty snapshot.
    class PublishingSleeper : public Sleeper {
    public:
        PublishingSleeper(ScanList& scans, int& waits) : scans_(scans), waits_(waits) {}
        void sleep(std::chrono::milliseconds) override
        {
            if (++waits_ == 3) {
                const RT_BSS_ENTRY list[] = {network("Late", 1, 0)};
                scans_.publish(list);
            }
        }

    private:
        ScanList& scans_;
        int& waits_;
    } sleeper(scans_, waits);
    ProfileApplier applier(radio_, sleeper, scans_, requester_);
    applier.link_any();
    EXPECT_NE(std::find(radio_.calls.begin(), radio_.calls.end(), "SetSSID Late"), radio_.calls.end());
    EXPECT_EQ(waits, 4);  // three without a list, one after trying "Late"
}

// Uses the same recorders as ProfileApplyTest, but runs on orbx420_test::CoreTest, so the
// ProfileStore is used under that fixture.
class ApplyCurrentTest : public orbx420_test::CoreTest {
protected:
    RecordingRadio radio_;
    RecordingSleeper sleeper_{radio_.calls};
    CountingScanRequester requester_{radio_.calls};
    ScanList scans_;
    ProfileApplier applier_{radio_, sleeper_, scans_, requester_};
};

TEST_F(ApplyCurrentTest, WithoutACurrentProfileTheAdapterIsDisconnected)
{
    const Language none;
    // An empty store has no current profile, so apply_current falls back to the disconnect
    // sequence.
    ProfileStore store(none);
    applier_.apply_current(store);
    EXPECT_EQ(radio_.calls, (Calls{"Disassociate", "SetOID 0D010102 36", "ReNewIPAddress 1 0"}));

    // A main value without its extension is no current profile either.
    ASSERT_TRUE(store.write_main(kCurrentProfileValue, true, profile("CoffeeHouse", 0x018).profile));
    radio_.calls.clear();
    applier_.apply_current(store);
    EXPECT_EQ(radio_.calls.front(), "Disassociate");
}

TEST_F(ApplyCurrentTest, TheCurrentProfileIsApplied)
{
    const Language none;
    ProfileStore store(none);
    // Unlike write_main alone, write_current leaves a profile that apply_current accepts, so the
    // full open-network sequence follows.
    ASSERT_TRUE(store.write_current(profile("CoffeeHouse", 0x018)));
    applier_.apply_current(store);
    EXPECT_EQ(radio_.calls, concat({{"SiteSurveyBegin"}, kRadioInfra,
                                    {"SetPrivacy 0", "AP_GetIsAPMode", "SetAuthenticaionMode 0",
                                     "SetSSID CoffeeHouse"}}));
}

// Snapshots are shared lists: a later publish replaces the list for new readers, while
// old->count() stays 2. Publishing 150 entries gives a count of RT_MAX_BSS.
TEST(ScanListTest, ReadersKeepTheListTheyTook)
{
    ScanList scans;
    EXPECT_EQ(scans.snapshot()->count(), 0);
    EXPECT_FALSE(scans.is_idle());
    const RT_BSS_ENTRY two[] = {network("A", 1, 0), network("B", 1, 0)};
    scans.publish(two);
    const auto old = scans.snapshot();
    const RT_BSS_ENTRY one[] = {network("C", 1, 0)};
    scans.publish(one);
    EXPECT_EQ(old->count(), 2);
    EXPECT_STREQ(old->records[1].m_szSsid, "B");
    EXPECT_EQ(scans.snapshot()->count(), 1);
    std::vector<RT_BSS_ENTRY> many(150, network("M", 1, 0));
    scans.publish(many);
    EXPECT_EQ(scans.snapshot()->count(), RT_MAX_BSS);
}

TEST(ScanListTest, TheIdleEventIsSetWhenAScanEnds)
{
    ScanList scans;
    // A fresh list is not idle, so a 1 ms wait times out.
    EXPECT_FALSE(scans.wait_idle(std::chrono::milliseconds(1)));
    scans.scan_started();
    EXPECT_TRUE(scans.scan_running());
    // scan_ended on another thread sets the idle event and clears running; reset_idle clears the
    // event again.
    std::thread scanner([&] { scans.scan_ended(); });
    EXPECT_TRUE(scans.wait_idle(std::chrono::seconds(10)));
    scanner.join();
    EXPECT_FALSE(scans.scan_running());
    scans.reset_idle();
    EXPECT_FALSE(scans.is_idle());
}

// Readers racing a writer always see a whole list: every record of one list names the same
// generation, and the count is that list's.
TEST(ScanListTest, ConcurrentReadersSeeWholeLists)
{
    ScanList scans;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const auto s = scans.snapshot();
            if (s->count() == 0)
                continue;
            const int generation = s->records[0].m_nChannel;
            // Example: g = 300 casts to generation 44, giving 44 % 7 + 1 = 3 records, all on
            // channel 44. A count or channel from a different list counts as torn.
            if (s->count() != generation % 7 + 1)
                ++torn;
            for (const RT_BSS_ENTRY& e : s->records)
                if (e.m_nChannel != generation)
                    ++torn;
        }
    });
    for (int g = 1; g <= 2000; ++g) {
        // The uint8 cast wraps every 256 generations, which still keeps count and channel
        // consistent within one list.
        const std::uint8_t generation = static_cast<std::uint8_t>(g);
        std::vector<RT_BSS_ENTRY> list(static_cast<std::size_t>(generation % 7 + 1), network("N", 1, 0));
        for (RT_BSS_ENTRY& e : list)
            e.m_nChannel = generation;
        scans.publish(list);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace

namespace {

// A zero psk field is replaced by the PBKDF2 key of passphrase and SSID at block offset 56. A
// nonzero one, here all 0x5A, is copied as stored into 56..87.
TEST(WpaRequestBlockTest, AStoredKeyIsSentAsStored_AMissingOneIsDerivedFromThePassphrase)
{
    using namespace orbx420;
    ProfileRecord record = empty_profile();
    set_field(record.ssid, "HomeWPA");
    set_field(record.passphrase, "orbx420 home network");
    const auto derived = derive_psk("orbx420 home network", "HomeWPA");
    ASSERT_TRUE(derived);
    // The wizard leaves the key zero: the utility derives it when it applies.
    auto block = wpa_request_block(record);
    EXPECT_TRUE(std::equal(derived->begin(), derived->end(), block.begin() + 56));

    std::fill(std::begin(record.psk), std::end(record.psk), std::uint8_t{0x5A});
    block = wpa_request_block(record);
    EXPECT_TRUE(std::all_of(block.begin() + 56, block.begin() + 88, [](std::uint8_t b) { return b == 0x5A; }));
}

}  // namespace
