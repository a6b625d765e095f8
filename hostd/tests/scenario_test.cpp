// The scenario reader: the built-in scenario, what a scenario file may say, and how a bad one is
// refused (file, field, reason).
#include "hostd/scenario.h"
#include "testing/cases.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace hostd;

// Renders each byte as two lowercase hexadecimal digits, high nibble first, so keys can be
// compared against the 64-character strings below; a byte 0x3a gives digits[0x3a >> 4] = '3' then
// digits[0x3a & 15] = 'a'.
std::string hex(const Psk& psk)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : psk) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// One network around the given members.
std::string with_network(const std::string& members)
{
    // The ssid, bssid and rssi members are always present, and the comma before the caller's
    // members is added only when there are any, so with_network("") is still valid JSON;
    // with_network(R"("channel": 15)") ends in "rssi": -50, "channel": 15}]}. That one network is
    // what the bad cases call networks[0].
    return R"({"networks": [{"ssid": "Net", "bssid": "02:00:00:00:00:01", "rssi": -50)" +
           std::string(members.empty() ? "" : ", ") + members + "}]}";
}

// Each flag is OR-ed over all networks, so any single network may supply a kind; the final EXPECT
// passes only if all seven were seen, and the scenario's source is the name "built-in" instead of
// a file.
TEST(ScenarioTest, BuiltInScenarioReadsAndCoversEverySecurityKind)
{
    const Scenario s = default_scenario();
    EXPECT_EQ(s.source, "built-in");
    ASSERT_EQ(s.adapters.size(), 1u);
    EXPECT_EQ(s.adapters[0].instance_id, "USB\\VID_5E1B&PID_0A47\\ORBX420000001");
    bool open = false, wep = false, psk = false, eap = false, hidden = false, adhoc = false,
         no_internet = false;
    for (const Network& n : s.networks) {
        open |= n.security.kind == Security::Kind::open;
        wep |= n.security.kind == Security::Kind::wep;
        psk |= n.security.kind == Security::Kind::wpa && n.security.akm == Akm::psk;
        eap |= n.security.kind == Security::Kind::wpa && n.security.akm == Akm::eap;
        hidden |= n.hidden;
        adhoc |= n.mode == BssMode::adhoc;
        // Only infrastructure networks count here: an ad hoc cell lacks internet by default, as
        // MembersAndDefaults checks.
        no_internet |= n.mode == BssMode::infrastructure && !n.ip.internet;
    }
    EXPECT_TRUE(open && wep && psk && eap && hidden && adhoc && no_internet);
}

TEST(ScenarioTest, PassphrasesGiveTheStandardPsk)
{
    // The IEEE 802.11i test vector.
    EXPECT_EQ(hex(derive_psk("password", "IEEE")),
              "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e");
    // The same key must result when a scenario gives the passphrase: the network's ssid "IEEE"
    // takes the place of derive_psk's second argument, so the parsed network carries the vector
    // above.
    const Scenario s = parse_scenario(
        R"({"networks": [{"ssid": "IEEE", "bssid": "02:00:00:00:00:01", "rssi": -50,
                          "security": "wpa2-psk", "passphrase": "password"}]})",
        "x.json");
    EXPECT_EQ(hex(s.networks.at(0).security.psk),
              "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e");
}

TEST(ScenarioTest, MembersAndDefaults)
{
    // Only some members are given, so the test checks both the explicit values and the defaults
    // filled in for the rest: timing, one adapter, a WPA network with a time-varying signal, and
    // an ad hoc WEP cell.
    const Scenario s = parse_scenario(R"({
        "timing": {"scan_ms": 50, "associate_ms": 5},
        "adapters": [{"instance_id": "USB\\VID_5E1B&PID_0A47\\A1", "mac": "00:11:22:33:44:55",
                      "region": "EU", "plugged": false}],
        "networks": [
          {"ssid": "W", "bssid": "02:00:00:00:00:01", "rssi": [[0, -40], [10, -80]],
           "rssi_period": 20, "security": "wpa-psk",
           "psk": "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e"},
          {"ssid": "C", "bssid": "02:00:00:00:00:02", "rssi": -60, "mode": "adhoc",
           "security": "wep", "wep_keys": [null, "0102030405"]}
        ]})",
                                      "s.json");
    EXPECT_EQ(s.timing.scan_ms, 50u);
    EXPECT_EQ(s.timing.associate_ms, 5u);
    // dhcp_ms was left out, so it must equal a default-constructed Timing's value, not zero.
    EXPECT_EQ(s.timing.dhcp_ms, Timing{}.dhcp_ms);
    ASSERT_EQ(s.adapters.size(), 1u);
    EXPECT_EQ(s.adapters[0].region, "EU");
    EXPECT_FALSE(s.adapters[0].plugged);
    const Network& w = s.networks[0];
    // A psk given directly as 64 hexadecimal digits is kept as those bytes, with no derivation
    // from the ssid.
    EXPECT_EQ(hex(w.security.psk), "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e");
    // As expected here, "wpa-psk" sets the wpa flag but not rsn and makes TKIP the group cipher.
    EXPECT_TRUE(w.security.wpa);
    EXPECT_FALSE(w.security.rsn);
    EXPECT_EQ(w.security.group, Cipher::tkip);
    // An infrastructure network that says nothing about dhcp or internet gets both.
    EXPECT_TRUE(w.ip.dhcp && w.ip.internet);
    // The signal curve: linear between points, held, and repeating with its period.
    EXPECT_EQ(w.rssi.at(0), -40);
    // At time 5, halfway between (0, -40) and (10, -80): -40 + 5/10 * (-80 - -40) = -60.
    EXPECT_EQ(w.rssi.at(5), -60);
    // Past the last point the last value, -80, is held.
    EXPECT_EQ(w.rssi.at(15), -80);
    // With rssi_period 20, time 25 wraps to 25 - 20 = 5 and gives -60 again.
    EXPECT_EQ(w.rssi.at(25), -60);
    const Network& c = s.networks[1];
    EXPECT_EQ(c.security.wep_tx_key, 1u);  // the first key present
    EXPECT_FALSE(c.ip.dhcp);               // an ad hoc cell has no DHCP server by default
    EXPECT_FALSE(c.ip.internet);
}

// One refused input: text is parsed under the name "bad.json"; field is the exact path
// ScenarioError must name, empty for JSON syntax errors; reason is matched as a substring. The
// leading name, held by the NamedCase base, is what CaseName{} turns into the test instance name.
struct BadCase : orbx_testing::NamedCase {
    std::string text;
    const char* field;
    const char* reason;  // a part of it
};

class BadScenarioTest : public ::testing::TestWithParam<BadCase> {};

// Returning normally fails the test; an exception of any other type escapes the try and is
// reported by gtest.
TEST_P(BadScenarioTest, IsRefusedWithFileFieldAndReason)
{
    const BadCase& c = GetParam();
    try {
        parse_scenario(c.text, "bad.json");
        FAIL() << "accepted";
    } catch (const ScenarioError& e) {
        EXPECT_EQ(e.file(), "bad.json");
        EXPECT_EQ(e.field(), c.field);
        EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
        // rfind with position 0 is a starts-with test: the full message must begin with the file
        // name and ": ".
        EXPECT_EQ(std::string(e.what()).rfind("bad.json: ", 0), 0u) << e.what();
    }
}

// 2E500 exceeds the double range and is refused as bad JSON with an empty field, not as a range
// error; the long ssid has 33 characters; the short bssid has five pairs; first octet 01 has the
// group bit set; the second rssi point at time 5 is not later than the first; WEP key 2 names an
// empty slot; BothKeys is reported as a conflict although "00" is malformed too; in AdhocEap the
// empty users list is not what is reported; equal appears and disappears times are refused; both
// duplicate cases point at the second entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadScenarioTest,
    ::testing::Values(
        BadCase{"NotJson", "{", "", "not valid JSON"},
        BadCase{"NumberOverflow", R"({"timing": {"scan_ms": 2E500}, "networks": []})", "", "not valid JSON"},
        BadCase{"NoNetworks", "{}", "networks", "is missing"},
        BadCase{"UnknownTop", R"({"networks": [], "netwroks": []})", "netwroks", "not a field"},
        BadCase{"UnknownMember", with_network(R"("chanel": 3)"), "networks[0].chanel", "not a field"},
        BadCase{"LongSsid", R"({"networks": [{"ssid": "123456789012345678901234567890123", "bssid": "02:00:00:00:00:01", "rssi": -50}]})",
                "networks[0].ssid", "longer than 32"},
        BadCase{"BadBssid", R"({"networks": [{"ssid": "N", "bssid": "02:00:00:00:00", "rssi": -50}]})",
                "networks[0].bssid", "hexadecimal pairs"},
        BadCase{"MulticastBssid", R"({"networks": [{"ssid": "N", "bssid": "01:00:00:00:00:01", "rssi": -50}]})",
                "networks[0].bssid", "unicast"},
        BadCase{"Channel", with_network(R"("channel": 15)"), "networks[0].channel", "between 1 and 14"},
        BadCase{"RssiRange", R"({"networks": [{"ssid": "N", "bssid": "02:00:00:00:00:01", "rssi": 5}]})",
                "networks[0].rssi", "between"},
        BadCase{"RssiOrder", R"({"networks": [{"ssid": "N", "bssid": "02:00:00:00:00:01", "rssi": [[5, -50], [5, -60]]}]})",
                "networks[0].rssi[1]", "later"},
        BadCase{"Security", with_network(R"("security": "wpa3")"), "networks[0].security", "one of"},
        BadCase{"WepNoKeys", with_network(R"("security": "wep", "wep_keys": [null])"),
                "networks[0].wep_keys", "at least one key"},
        BadCase{"WepKeyLength", with_network(R"("security": "wep", "wep_keys": ["0102"])"),
                "networks[0].wep_keys[0]", "10, 26 or 32"},
        BadCase{"WepTxEmpty", with_network(R"("security": "wep", "wep_keys": ["0102030405"], "wep_tx_key": 2)"),
                "networks[0].wep_tx_key", "empty key slot"},
        BadCase{"PskMissing", with_network(R"("security": "wpa-psk")"), "networks[0].passphrase", "is missing"},
        BadCase{"PassphraseShort", with_network(R"("security": "wpa2-psk", "passphrase": "short")"),
                "networks[0].passphrase", "8 to 63"},
        BadCase{"PskHex", with_network(R"("security": "wpa2-psk", "psk": "zz")"), "networks[0].psk", "64 hexadecimal"},
        BadCase{"BothKeys", with_network(R"("security": "wpa2-psk", "psk": "00", "passphrase": "12345678")"),
                "networks[0].psk", "not both"},
        BadCase{"EapNoUsers", with_network(R"("security": "wpa2-eap", "users": [])"), "networks[0].users", "at least one"},
        BadCase{"EapPassword", with_network(R"("security": "wpa-eap", "users": [{"method": "peap", "name": "a"}])"),
                "networks[0].users[0].password", "is missing"},
        BadCase{"AdhocEap", with_network(R"("mode": "adhoc", "security": "wpa2-eap", "users": [])"),
                "networks[0].security", "cannot use 802.1X"},
        BadCase{"Subnet", with_network(R"("subnet": "10.0.0.1/24")"), "networks[0].subnet", "host bits"},
        BadCase{"Gateway", with_network(R"("subnet": "10.0.0.0/24", "gateway": "10.0.1.1")"),
                "networks[0].gateway", "inside the subnet"},
        BadCase{"InternetWithoutDhcp", with_network(R"("dhcp": false, "internet": true)"),
                "networks[0].internet", "needs DHCP"},
        BadCase{"Disappears", with_network(R"("appears": 5, "disappears": 5)"), "networks[0].disappears", "after"},
        BadCase{"SameBssid", R"({"networks": [{"ssid": "A", "bssid": "02:00:00:00:00:01", "rssi": -50},
                                              {"ssid": "B", "bssid": "02:00:00:00:00:01", "rssi": -50}]})",
                "networks[1].bssid", "another network"},
        BadCase{"AdapterId", R"({"adapters": [{"instance_id": "PCI\\X", "mac": "00:11:22:33:44:55"}], "networks": []})",
                "adapters[0].instance_id", "USB\\VID_5E1B&PID_0A47\\"},
        BadCase{"AdapterMacTwice", R"({"adapters": [{"instance_id": "USB\\VID_5E1B&PID_0A47\\1", "mac": "00:11:22:33:44:55"},
                                                    {"instance_id": "USB\\VID_5E1B&PID_0A47\\2", "mac": "00:11:22:33:44:55"}], "networks": []})",
                "adapters[1].mac", "another adapter"},
        BadCase{"Timing", R"({"timing": {"scan_ms": -1}, "networks": []})", "timing.scan_ms", "between"},
        BadCase{"WzcUnknown", R"({"networks": [], "wzc_preferred": ["Nowhere"]})", "wzc_preferred[0]", "names no network"}),
    orbx_testing::CaseName{});

// load_scenario_file names the error by the path as given, and the full message reads "path:
// field: reason"; a file that cannot be opened raises ScenarioError too, with the reason "cannot
// be read".
TEST(ScenarioTest, FilesAreNamedInTheirErrors)
{
    const orbx_testing::TempDir scratch("orbx-scenario");
    const std::filesystem::path dir = scratch.path();
    const auto file = dir / "air.json";
    // The temporary ofstream is flushed and closed at the end of this statement, before the file
    // is loaded.
    std::ofstream(file) << with_network(R"("band": "a")");
    try {
        load_scenario_file(file);
        ADD_FAILURE() << "accepted";
    } catch (const ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()), file.string() + ": networks[0].band: must be one of \"b\", \"g\"");
    }
    try {
        load_scenario_file(dir / "missing.json");
        ADD_FAILURE() << "accepted";
    } catch (const ScenarioError& e) {
        EXPECT_EQ(e.file(), (dir / "missing.json").string());
        EXPECT_EQ(e.reason(), "cannot be read");
    }
}

}  // namespace
