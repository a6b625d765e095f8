// The rules by which a network takes or refuses a station, per security kind, and the beacon
// entries the scan list carries.
#include "hostd/adapter_driver.h"
#include "hostd/association.h"
#include "testing/cases.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace hostd;
using namespace winhost::ndis;
using Outcome = Verdict::Outcome;

// The two keys differ in length, 13 bytes and 5 bytes. key13 is what wep_net stores in slot 1 and
// uses to transmit. WepWrongKey changes only its last byte, from 13 to 14, and WepWrongSlot moves
// it to slot 0, so each of those cases differs from WepRightKey in exactly one way.
const std::vector<std::uint8_t> key13 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
const std::vector<std::uint8_t> key5 = {9, 8, 7, 6, 5};

// Only the SSID is set and everything else keeps Network's defaults. The Open* cases accept such a
// network only with open or auto-switch authentication and encryption disabled.
Network open_net()
{
    Network n;
    n.ssid = "Open";
    return n;
}

// shared decides whether the network wants shared-key authentication. Per the table, a shared
// network accepts only AuthShared with the right key, and an open WEP network refuses AuthShared.
Network wep_net(bool shared)
{
    Network n;
    n.ssid = "Wep";
    n.security.kind = Security::Kind::wep;
    n.security.wep_keys[1] = key13;
    n.security.wep_tx_key = 1;
    n.security.wep_shared = shared;
    return n;
}

// rsn and wpa are set as opposites, so the network advertises only one of the two unless a test
// sets wpa afterwards, as the hidden mixed-network test does. The one cipher fills both the group
// slot and the sole pairwise slot. The PSK is derived with the same SSID the network carries, so
// HandshakeTest's derive_psk("right passphrase", "Wpa") gives the same key. The user list gives
// alice PEAP with a password and carol TLS with a certificate, which the EAP test depends on.
Network wpa_net(bool rsn, Akm akm, Cipher cipher)
{
    Network n;
    n.ssid = "Wpa";
    n.security.kind = Security::Kind::wpa;
    n.security.rsn = rsn;
    n.security.wpa = !rsn;
    n.security.akm = akm;
    n.security.group = cipher;
    n.security.pairwise = {cipher};
    n.security.psk = derive_psk("right passphrase", "Wpa");
    n.security.users = {{EapMethod::peap, "alice", "pw", ""}, {EapMethod::tls, "carol", "", "carol-cert"}};
    return n;
}

// Sets only auth and encryption; mode, keys and every other field keep SecurityConfig's defaults.
SecurityConfig config(DWORD auth, DWORD encryption)
{
    SecurityConfig c;
    c.auth = auth;
    c.encryption = encryption;
    return c;
}

// Stores the key in the given slot and makes that slot the transmit key. The default slot 1
// matches wep_net, so a slot of 0 gives the WepWrongSlot mismatch.
SecurityConfig wep_config(DWORD auth, std::vector<std::uint8_t> key, unsigned slot = 1)
{
    SecurityConfig c = config(auth, WEPEnabled);
    c.wep_keys[slot] = std::move(key);
    c.tx_key = slot;
    return c;
}

// The leading string in each table row initializes the NamedCase base, and CaseName is passed to
// the suite to name each instance.
struct Case : orbx_testing::NamedCase {
    SecurityConfig config;
    Network network;
    Outcome outcome;
};

class AssociateTest : public ::testing::TestWithParam<Case> {};

// A refusal must always carry a reason, and v.reason is streamed so a wrong outcome shows why
// associate decided it.
TEST_P(AssociateTest, Outcome)
{
    const Case& c = GetParam();
    const Verdict v = associate(c.config, c.network);
    EXPECT_EQ(v.outcome, c.outcome) << v.reason;
    if (v.outcome == Outcome::refuse) {
        EXPECT_FALSE(v.reason.empty());
    }
}

// Every row changes one thing from a matching pair. For example, WpaPskOnWpa2 pairs WPA-PSK with
// an RSN-only network and is refused, and PskModeOnEap pairs a PSK mode with an EAP network and is
// refused. WPA and WPA2 rows end in needs_supplicant rather than accept, because keys are checked
// later in handshake.
INSTANTIATE_TEST_SUITE_P(
    Security, AssociateTest,
    ::testing::Values(
        Case{"OpenOpen", config(AuthOpen, EncryptionDisabled), open_net(), Outcome::accept},
        Case{"OpenAuto", config(AuthAutoSwitch, EncryptionDisabled), open_net(), Outcome::accept},
        Case{"OpenWithWep", config(AuthOpen, WEPEnabled), open_net(), Outcome::refuse},
        Case{"OpenShared", config(AuthShared, EncryptionDisabled), open_net(), Outcome::refuse},
        Case{"WepRightKey", wep_config(AuthOpen, key13), wep_net(false), Outcome::accept},
        Case{"WepWrongKey", wep_config(AuthOpen, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14}),
             wep_net(false), Outcome::refuse},
        Case{"WepWrongSlot", wep_config(AuthOpen, key13, 0), wep_net(false), Outcome::refuse},
        Case{"WepNoPrivacy", config(AuthOpen, EncryptionDisabled), wep_net(false), Outcome::refuse},
        Case{"SharedOnSharedNet", wep_config(AuthShared, key13), wep_net(true), Outcome::accept},
        Case{"AutoOnSharedNet", wep_config(AuthAutoSwitch, key13), wep_net(true), Outcome::refuse},
        Case{"OpenOnSharedNet", wep_config(AuthOpen, key13), wep_net(true), Outcome::refuse},
        Case{"SharedOnOpenNet", wep_config(AuthShared, key13), wep_net(false), Outcome::refuse},
        Case{"SharedWrongKey", wep_config(AuthShared, key5), wep_net(true), Outcome::refuse},
        Case{"WpaPsk", config(AuthWPAPSK, TKIPKeyAbsent), wpa_net(false, Akm::psk, Cipher::tkip),
             Outcome::needs_supplicant},
        Case{"WpaPskOnWpa2", config(AuthWPAPSK, TKIPEnabled), wpa_net(true, Akm::psk, Cipher::ccmp),
             Outcome::refuse},
        Case{"Wpa2Psk", config(AuthWPA2PSK, AESKeyAbsent), wpa_net(true, Akm::psk, Cipher::ccmp),
             Outcome::needs_supplicant},
        Case{"Wpa2PskWrongCipher", config(AuthWPA2PSK, TKIPEnabled),
             wpa_net(true, Akm::psk, Cipher::ccmp), Outcome::refuse},
        Case{"Wpa2Eap", config(AuthWPA2, AESEnabled), wpa_net(true, Akm::eap, Cipher::ccmp),
             Outcome::needs_supplicant},
        Case{"PskModeOnEap", config(AuthWPA2PSK, AESEnabled), wpa_net(true, Akm::eap, Cipher::ccmp),
             Outcome::refuse},
        Case{"OpenOnWpa", config(AuthOpen, EncryptionDisabled), wpa_net(true, Akm::psk, Cipher::ccmp),
             Outcome::refuse}),
    orbx_testing::CaseName{});

// With no credentials, handshake stops at needs_supplicant. A PSK from the network's passphrase
// and SSID is accepted, while a different passphrase is refused and marked invalid_key in
// supplicant_status.
TEST(HandshakeTest, PreSharedKeyMustMatch)
{
    const Network n = wpa_net(true, Akm::psk, Cipher::ccmp);
    const SecurityConfig c = config(AuthWPA2PSK, AESEnabled);
    SupplicantCredentials right;
    right.psk = derive_psk("right passphrase", "Wpa");
    SupplicantCredentials wrong;
    wrong.psk = derive_psk("wrong passphrase", "Wpa");
    EXPECT_EQ(handshake(c, n, std::nullopt).outcome, Outcome::needs_supplicant);
    EXPECT_EQ(handshake(c, n, right).outcome, Outcome::accept);
    const Verdict v = handshake(c, n, wrong);
    EXPECT_EQ(v.outcome, Outcome::refuse);
    EXPECT_EQ(v.supplicant_status, supplicant_status::invalid_key);
}

// Each failing call changes one field from alice's valid PEAP login. A wrong password gives
// password_rejected, TTLS instead of PEAP gives method_rejected, an unknown user gives
// identity_rejected, and PSK credentials on an EAP network are refused.
TEST(HandshakeTest, EapUsersMethodsAndSecrets)
{
    using Kind = SupplicantCredentials::Kind;
    const Network n = wpa_net(true, Akm::eap, Cipher::ccmp);
    const SecurityConfig c = config(AuthWPA2, AESEnabled);
    auto creds = [](Kind kind, std::string user, std::string password, std::string cert = {}) {
        SupplicantCredentials s;
        s.kind = kind;
        s.user = std::move(user);
        s.password = std::move(password);
        s.certificate = std::move(cert);
        return s;
    };
    EXPECT_EQ(handshake(c, n, creds(Kind::peap, "alice", "pw")).outcome, Outcome::accept);
    EXPECT_EQ(handshake(c, n, creds(Kind::tls, "carol", "", "carol-cert")).outcome, Outcome::accept);
    EXPECT_EQ(handshake(c, n, creds(Kind::peap, "alice", "nope")).supplicant_status,
              supplicant_status::password_rejected);
    EXPECT_EQ(handshake(c, n, creds(Kind::ttls, "alice", "pw")).supplicant_status,
              supplicant_status::method_rejected);
    EXPECT_EQ(handshake(c, n, creds(Kind::peap, "mallory", "pw")).supplicant_status,
              supplicant_status::identity_rejected);
    EXPECT_EQ(handshake(c, n, creds(Kind::psk, "", "")).outcome, Outcome::refuse);
}

// In ad hoc WPA-None the cell's key must be put into group_key before associate accepts. Even with
// that key, switching auth to WPA-PSK is refused.
TEST(AdhocTest, WpaNoneNeedsTheCellsKey)
{
    Network cell = wpa_net(false, Akm::psk, Cipher::tkip);
    cell.mode = BssMode::adhoc;
    SecurityConfig c = config(AuthWPANone, TKIPEnabled);
    c.mode = IBSS;
    EXPECT_EQ(associate(c, cell).outcome, Outcome::refuse);  // no key yet
    c.group_key.assign(cell.security.psk.begin(), cell.security.psk.end());
    EXPECT_EQ(associate(c, cell).outcome, Outcome::accept);
    c.auth = AuthWPAPSK;
    EXPECT_EQ(associate(c, cell).outcome, Outcome::refuse);
}

// ---- beacon entries ----

struct Element {
    std::uint8_t id;
    std::vector<std::uint8_t> body;
};

// Walks the information elements, each an id byte, a length byte and a body. The walk starts after
// the header and FixedIEs, and ie_length counts from the end of the header, so it covers FixedIEs
// too. The EXPECTs check that no element runs past end and that the last one ends exactly at end.
std::vector<Element> elements(const std::vector<std::uint8_t>& entry)
{
    WlanBssidEx h;
    std::memcpy(&h, entry.data(), sizeof h);
    std::vector<Element> out;
    std::size_t pos = sizeof h + sizeof(FixedIEs);
    const std::size_t end = sizeof h + h.ie_length;
    while (pos + 2 <= end) {
        const std::uint8_t id = entry[pos], len = entry[pos + 1];
        EXPECT_LE(pos + 2 + len, end);
        out.push_back({id, {entry.begin() + pos + 2, entry.begin() + pos + 2 + len}});
        pos += 2 + len;
    }
    EXPECT_EQ(pos, end);
    return out;
}

// Returns the first element with that id, or nullptr when there is none.
const Element* find(const std::vector<Element>& list, std::uint8_t id)
{
    for (const Element& e : list)
        if (e.id == id)
            return &e;
    return nullptr;
}

// Band b is expected to yield network type DS, and ds_config is the channel frequency in kHz, so
// channel 6 gives 2437000.
TEST(BssidEntryTest, LayoutOfAnOpenNetwork)
{
    Network n = open_net();
    n.bssid = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    n.channel = 6;
    n.band = Band::b;
    const auto entry = bssid_entry(n, -61, 1234);
    WlanBssidEx h;
    std::memcpy(&h, entry.data(), sizeof h);
    // h.length equals 116 plus ie_length rounded up to a multiple of 4. For example, an ie_length
    // of 22 gives 138, which rounds up to 140.
    EXPECT_EQ(h.length, entry.size());
    EXPECT_EQ(entry.size() % 4, 0u);
    EXPECT_EQ(h.length, (116 + h.ie_length + 3) / 4 * 4);
    EXPECT_EQ(0, std::memcmp(h.mac, n.bssid.data(), 6));
    EXPECT_EQ(h.ssid.length, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h.ssid.ssid), 4), "Open");
    EXPECT_EQ(h.privacy, 0u);
    EXPECT_EQ(h.rssi, -61);
    EXPECT_EQ(h.network_type_in_use, DS);
    EXPECT_EQ(h.configuration.length, 32u);
    EXPECT_EQ(h.configuration.ds_config, 2437000u);
    EXPECT_EQ(h.infrastructure_mode, Infrastructure);
    FixedIEs fixed;
    std::memcpy(&fixed, entry.data() + sizeof h, sizeof fixed);
    EXPECT_EQ(fixed.timestamp, 1234u);
    EXPECT_EQ(fixed.beacon_interval, 100);
    EXPECT_EQ(fixed.capabilities, cap_ess);
    // Element 0 holds the SSID and element 3 the channel. An open network has neither RSN (48) nor
    // vendor WPA (221).
    const auto ies = elements(entry);
    ASSERT_NE(find(ies, 0), nullptr);
    EXPECT_EQ(find(ies, 0)->body, std::vector<std::uint8_t>({'O', 'p', 'e', 'n'}));
    ASSERT_NE(find(ies, 3), nullptr);
    EXPECT_EQ(find(ies, 3)->body, std::vector<std::uint8_t>{6});
    EXPECT_EQ(find(ies, 48), nullptr);
    EXPECT_EQ(find(ies, 221), nullptr);
}

// Sets wpa on top of rsn so that both elements appear, with TKIP as group and TKIP plus CCMP as
// pairwise. A hidden network keeps an SSID element with an empty body and a zero SSID length in
// the header. Channel 14 gives ds_config 2484000 and, with the band left at its default, type
// OFDM24.
TEST(BssidEntryTest, HiddenMixedWpaNetworkShowsNoNameAndBothElements)
{
    Network n = wpa_net(true, Akm::psk, Cipher::ccmp);
    n.security.wpa = true;
    n.security.group = Cipher::tkip;
    n.security.pairwise = {Cipher::tkip, Cipher::ccmp};
    n.hidden = true;
    n.channel = 14;
    const auto entry = bssid_entry(n, -70, 0);
    WlanBssidEx h;
    std::memcpy(&h, entry.data(), sizeof h);
    EXPECT_EQ(h.ssid.length, 0u);
    EXPECT_EQ(h.privacy, 1u);
    EXPECT_EQ(h.network_type_in_use, OFDM24);
    EXPECT_EQ(h.configuration.ds_config, 2484000u);
    const auto ies = elements(entry);
    ASSERT_NE(find(ies, 0), nullptr);
    EXPECT_TRUE(find(ies, 0)->body.empty());
    const Element* rsn = find(ies, 48);
    const Element* wpa = find(ies, 221);
    ASSERT_NE(rsn, nullptr);
    ASSERT_NE(wpa, nullptr);
    // RSN: version 1, group suite at body bytes 2..5; pairwise 2 suites; AKM PSK.
    EXPECT_EQ(std::vector<std::uint8_t>(rsn->body.begin(), rsn->body.begin() + 6),
              (std::vector<std::uint8_t>{1, 0, 0x00, 0x0F, 0xAC, 2}));
    // Byte 6 is the low byte of the pairwise suite count, 2 for TKIP and CCMP.
    EXPECT_EQ(rsn->body[6], 2);
    EXPECT_EQ(rsn->body.back() | rsn->body[rsn->body.size() - 2], 0);  // capabilities 0
    // WPA: OUI 00-50-F2 type 1, version 1, group suite at body bytes 6..9.
    EXPECT_EQ(std::vector<std::uint8_t>(wpa->body.begin(), wpa->body.begin() + 10),
              (std::vector<std::uint8_t>{0x00, 0x50, 0xF2, 0x01, 1, 0, 0x00, 0x50, 0xF2, 2}));
    // The WPA element is expected to end with its single AKM suite, PSK, so its last four bytes
    // are compared.
    const std::vector<std::uint8_t> akm_psk = {0x00, 0x50, 0xF2, 0x02};
    EXPECT_TRUE(std::equal(akm_psk.begin(), akm_psk.end(), wpa->body.end() - 4));
}

}  // namespace
