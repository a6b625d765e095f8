// orbxctl against a machine set up with 'orbx-host init' and the built-in radio scenario, run as
// a user runs it. Each test has its own host root and daemon (started on demand by orbxctl).
#include "testing/hostd_fixture.h"
#include "testing/fast_scenario.h"
#include "testing/paths.h"
#include "winhost/registry.h"
#include "run_orbxctl.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using nlohmann::json;
using orbxctl_test::Outcome;
using orbxctl_test::run_orbxctl;

// Substring check for command output, used so a test can pin one fragment without tying itself to
// the lines around it.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Gives each test a HostdTest root on which the real orbx-host init has run and the fast built-in
// scenario is loaded. orbxctl then finds a plugged-in adapter and the scenario's networks, and
// starts its daemon on demand.
class OrbxctlMachineTest : public hostd_test::HostdTest {
protected:
    void SetUp() override
    {
        HostdTest::SetUp();
        // The output of init is discarded; only its exit status counts, and a non-zero status
        // stops SetUp before the scenario is loaded.
        const std::string init = std::string(orbx_testing::built("orbx-host")) + " init >/dev/null 2>&1";
        ASSERT_EQ(std::system(init.c_str()), 0);
        // The scenario goes into the parent folder of root_, not into root_ itself. A fatal
        // failure here ends SetUp, and gtest then skips the test body.
        ASSERT_TRUE(orbx_testing::load_fast_builtin_scenario(root_.parent_path()));
    }

    // Runs orbx-host through the shell with its output discarded and returns the raw std::system
    // result, which is 0 only for a zero exit. args is pasted into the shell line as it stands, so
    // quotes inside it, as in the reg add call further down, are read by the shell.
    static int orbx_host(const std::string& args)
    {
        return std::system((std::string(orbx_testing::built("orbx-host")) + " " + args + " >/dev/null 2>&1").c_str());
    }

    // Runs a command that prints JSON and parses it.
    static json run_json(const std::vector<std::string>& args)
    {
        const Outcome r = run_orbxctl(args);
        // EXPECT rather than ASSERT, so a failing command still reaches the parse; output that is
        // not JSON then makes json::parse throw, which gtest reports as a failure of the test.
        EXPECT_EQ(r.code, 0) << args[0] << ": " << r.err;
        return json::parse(r.out);
    }

    // Polls `orbxctl status --json` until `done` holds or 10 s have passed; the last status.
    static json status_until(const std::function<bool(const json&)>& done)
    {
        // Status is fetched once before the loop, so a condition that already holds costs no
        // sleep. On timeout the last status is still returned, and the caller's expectation shows
        // what was actually seen.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        json status = run_json({"status", "--json"});
        while (!done(status) && std::chrono::steady_clock::now() < deadline) {
            // 100 ms between polls bounds a wait at about 100 orbxctl runs.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            status = run_json({"status", "--json"});
        }
        return status;
    }

    // Linear search by exact bssid string. The result points into list, so it is valid only while
    // list lives; nullptr when no entry matches.
    static const json* network(const json& list, const std::string& bssid)
    {
        for (const json& n : list)
            if (n.at("bssid") == bssid)
                return &n;
        return nullptr;
    }
};

TEST_F(OrbxctlMachineTest, AdaptersListsThePluggedInAdapterByName)
{
    // The text form is one line per adapter: index, two spaces, description.
    const Outcome text = run_orbxctl({"adapters"});
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "0  VENTORA")) << text.out;
    EXPECT_TRUE(contains(text.out, "ORBX420\n")) << text.out;
    const json list = run_json({"adapters", "--json"});
    // ASSERT, because list[0] below would be out of range on an empty list.
    ASSERT_EQ(list.size(), 1u) << list;
    EXPECT_EQ(list[0].at("index"), 0);
    // Ties the whole text output to the JSON description, so the two forms cannot drift apart.
    EXPECT_EQ(text.out, "0  " + list[0].at("description").get<std::string>() + "\n");
}

TEST_F(OrbxctlMachineTest, ScanListsTheBuiltInNetworksWithTheirCodes)
{
    const Outcome r = run_orbxctl({"scan", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Standard error is no terminal here: one plain line, no bar.
    EXPECT_EQ(r.err, "Scanning (for 3.0 s)...\n");
    const json list = json::parse(r.out);
    ASSERT_TRUE(list.is_array());
    // The scenario has ten networks. The table below pins seven of them by bssid; the other three
    // only have to pass the shape checks in this loop.
    ASSERT_EQ(list.size(), 10u) << list.dump(1);
    for (const json& n : list) {
        // Nine keys per entry: bssid, ssid, signal and the six numeric fields listed below, and
        // nothing more.
        EXPECT_EQ(n.size(), 9u) << n;
        EXPECT_TRUE(n.at("ssid").is_string());
        EXPECT_TRUE(n.at("signal").get<int>() >= 1 && n.at("signal").get<int>() <= 100) << n;
        // These fields must come out as non-negative JSON integers, not as strings or signed
        // values.
        for (const char* key : {"channel", "band", "privacy", "infrastructure", "security_kind", "cipher_flags"})
            EXPECT_TRUE(n.at(key).is_number_unsigned()) << key << " in " << n;
    }
    // GE, not GT: networks with equal signal may appear in either order, but a weaker one may
    // never come first.
    for (std::size_t i = 1; i < list.size(); ++i)
        EXPECT_GE(list[i - 1].at("signal"), list[i].at("signal")) << "strongest first";

    struct Expected {
        const char* bssid;
        const char* ssid;
        int channel, band, privacy, infrastructure, security_kind, cipher_flags;
    };
    // The empty ssid is the hidden network and GameNight, with infrastructure 0, is the ad hoc
    // one; the table output checked below shows them as "(hidden)" and "ad hoc".
    const Expected expected[] = {
        {"02:C0:FF:EE:00:01", "CoffeeHouse", 6, 2, 0, 1, 0, 0},
        {"02:11:B7:00:00:01", "Library", 1, 1, 1, 1, 0, 0},
        {"02:40:4D:00:00:01", "HomeWPA", 11, 2, 1, 1, 2, 0x02},
        {"02:50:0F:00:00:02", "OfficeWPA2", 1, 2, 1, 1, 2, 0x40},
        {"02:90:57:00:00:06", "Workshop", 8, 2, 1, 1, 2, 0x40},
        {"02:60:5D:00:00:03", "", 3, 2, 1, 1, 2, 0x22},
        {"02:80:AD:00:00:0B", "GameNight", 11, 1, 0, 0, 0, 0},
    };
    for (const Expected& e : expected) {
        const json* n = network(list, e.bssid);
        // ASSERT, so a missing bssid stops the test before the pointer is dereferenced.
        ASSERT_NE(n, nullptr) << e.bssid;
        EXPECT_EQ(n->at("ssid"), e.ssid) << *n;
        EXPECT_EQ(n->at("channel"), e.channel) << *n;
        EXPECT_EQ(n->at("band"), e.band) << *n;
        EXPECT_EQ(n->at("privacy"), e.privacy) << *n;
        EXPECT_EQ(n->at("infrastructure"), e.infrastructure) << *n;
        EXPECT_EQ(n->at("security_kind"), e.security_kind) << *n;
        EXPECT_EQ(n->at("cipher_flags"), e.cipher_flags) << *n;
    }
    EXPECT_EQ(network(list, "02:C0:FF:EE:00:01")->at("signal"), 88);  // -52 dBm

    // Without waiting, the list of the scan before is shown, as a table.
    const Outcome table = run_orbxctl({"scan", "--wait", "0"});
    ASSERT_EQ(table.code, 0) << table.err;
    EXPECT_TRUE(contains(table.out, "SSID ")) << table.out;
    // One exact row: the ssid padded to a fixed column, then bssid, channel, band 2 shown as
    // 802.11g, signal in percent, mode and security.
    EXPECT_TRUE(contains(table.out, "CoffeeHouse                       02:C0:FF:EE:00:01    6  802.11g    88 %  infrastructure  open\n"))
        << table.out;
    EXPECT_TRUE(contains(table.out, "(hidden)")) << table.out;
    EXPECT_TRUE(contains(table.out, "ad hoc")) << table.out;
    // One header line plus one line per network: 1 + 10 = 11.
    EXPECT_EQ(orbxctl_test::count_lines(table.out), 11) << table.out;

    // With the scan known, a WPA-only network is joined with WPA without being told.
    const Outcome joined = run_orbxctl({"connect", "HomeWPA", "--psk", "orbx420 home network"});
    EXPECT_EQ(joined.code, 0) << joined.err;
    // connect can return before status reports the link, so this polls on "connected" before the
    // security text is read.
    EXPECT_EQ(status_until([](const json& s) { return s.at("connected") == true; }).at("security"),
              "WPA-PSK (TKIP)");
}

TEST_F(OrbxctlMachineTest, StatusAndCountersFollowTheLinkToTheOpenNetwork)
{
    const json before = run_json({"status", "--json"});
    const std::vector<std::string> keys = {"connected", "ssid", "bssid", "mode", "channel", "band",
                                           "signal", "link_speed", "tx_rate", "rx_rate", "encryption",
                                           "authentication", "security", "mac", "ip"};
    // The size check together with the contains loop requires exactly these fifteen keys: none
    // missing and none extra.
    ASSERT_EQ(before.size(), keys.size()) << before;
    for (const std::string& key : keys)
        EXPECT_TRUE(before.contains(key)) << key;
    EXPECT_EQ(before.at("connected"), false);
    // While unconnected, these fields are JSON null, not empty strings or zeros; the MAC address
    // is known even without a link.
    for (const char* key : {"ssid", "bssid", "channel", "signal", "band", "ip"})
        EXPECT_TRUE(before.at(key).is_null()) << key << " in " << before;
    EXPECT_EQ(before.at("mac"), "00:1D:5E:42:00:01");
    const json quiet = run_json({"stats", "--json"});
    // The whole object is compared, so a new or renamed counter fails here as well as a non-zero
    // one.
    EXPECT_EQ(quiet, json::parse(R"({"frames_sent": 0, "send_errors": 0, "frames_received": 0,
        "frames_received_by_kind": 0, "bytes_sent": 0, "bytes_received": 0})"));

    const Outcome joined = run_orbxctl({"connect", "CoffeeHouse"});
    ASSERT_EQ(joined.code, 0) << joined.err;
    // Only the network prefix is pinned, because the host part of the address may vary.
    EXPECT_TRUE(contains(joined.out, "Connected to CoffeeHouse, IP address 192.168.1.")) << joined.out;

    // Polls on ip rather than on connected, because the address is the last field the later checks
    // need.
    const json after = status_until([](const json& s) { return !s.at("ip").is_null(); });
    EXPECT_EQ(after.at("connected"), true);
    EXPECT_EQ(after.at("ssid"), "CoffeeHouse");
    EXPECT_EQ(after.at("bssid"), "02:C0:FF:EE:00:01");
    EXPECT_EQ(after.at("mode"), 1);
    EXPECT_EQ(after.at("channel"), 6);
    EXPECT_EQ(after.at("band"), 2);
    EXPECT_EQ(after.at("signal"), 88);
    EXPECT_EQ(after.at("security"), "none");
    EXPECT_EQ(after.at("encryption"), 1);
    EXPECT_EQ(after.at("link_speed"), 54);
    EXPECT_TRUE(after.at("ip").get<std::string>().starts_with("192.168.1.")) << after;

    const Outcome text = run_orbxctl({"status"});
    // The labels are padded to 13 characters: "State:" is 6 plus 7 spaces, "SSID:" is 5 plus 8,
    // "IP address:" is 11 plus 2.
    EXPECT_TRUE(contains(text.out, "State:       connected\nSSID:        CoffeeHouse\n")) << text.out;
    EXPECT_TRUE(contains(text.out, "IP address:  " + after.at("ip").get<std::string>())) << text.out;

    // An associated station has traffic: the counters grow.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    json stats = run_json({"stats", "--json"});
    while ((stats.at("frames_received").get<long>() == 0 || stats.at("frames_sent").get<long>() == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stats = run_json({"stats", "--json"});
    }
    EXPECT_GT(stats.at("frames_sent").get<long>(), 0) << stats;
    EXPECT_GT(stats.at("frames_received").get<long>(), 0) << stats;
    // Every frame holds more than one byte, so bytes greater than frames catches counters that mix
    // up frames and bytes.
    EXPECT_GT(stats.at("bytes_sent").get<long>(), stats.at("frames_sent").get<long>()) << stats;
    EXPECT_GT(stats.at("bytes_received").get<long>(), stats.at("frames_received").get<long>()) << stats;

    const Outcome left = run_orbxctl({"disconnect"});
    EXPECT_EQ(left.code, 0) << left.err;
    EXPECT_EQ(left.out, "Disconnected.\n");
    // Disconnect returns before status follows, so this polls until connected is false.
    EXPECT_EQ(status_until([](const json& s) { return s.at("connected") == false; }).at("connected"), false);
}

TEST_F(OrbxctlMachineTest, ConnectUsesTheKeysGivenAndKeepsThemOutOfItsOutput)
{
    // Warehouse takes shared-key authentication only: automatic tries open system, then shared.
    const Outcome wep = run_orbxctl({"connect", "Warehouse", "--wep", "1a2b3c4d5e", "--key-index", "1"});
    EXPECT_EQ(wep.code, 0) << wep.err;
    // Read once without polling: a zero exit from connect must mean the link is already up.
    EXPECT_EQ(run_json({"status", "--json"}).at("security"), "WEP (shared key)");

    // A 26-digit key that does not join Library. connect gives up after the --wait given and exits
    // 1, and its message repeats that wait as 1.5 s.
    const Outcome wrong = run_orbxctl({"connect", "Library", "--wep", "00112233445566778899aabbcc", "--wait", "1.5"});
    EXPECT_EQ(wrong.code, 1);
    EXPECT_TRUE(contains(wrong.err, "not connected to Library after 1.5 s")) << wrong.err;

    orbxctl_test::RunOptions options;
    options.input = "orbx420 home network\n";
    // "-" makes connect read the passphrase from standard input; --wpa forces WPA instead of
    // leaving the choice to the scan.
    const Outcome wpa = run_orbxctl({"connect", "HomeWPA", "--psk", "-", "--wpa"}, options);
    EXPECT_EQ(wpa.code, 0) << wpa.err;
    EXPECT_TRUE(contains(wpa.out, "Connected to HomeWPA")) << wpa.out;
    EXPECT_EQ(run_json({"status", "--json"}).at("security"), "WPA-PSK (TKIP)");

    const Outcome wpa2 = run_orbxctl({"connect", "OfficeWPA2", "--psk", "clear beacon office", "--wpa2"});
    EXPECT_EQ(wpa2.code, 0) << wpa2.err;
    EXPECT_EQ(run_json({"status", "--json"}).at("security"), "WPA2-PSK (AES)");

    // Searches stdout and stderr of every run together. The upper-case form and the prefixes catch
    // a key echoed in a different case or in part; "00112233445566778899" is the start of the
    // 26-digit key.
    for (const Outcome* r : {&wep, &wrong, &wpa, &wpa2})
        for (const char* secret : {"1a2b3c4d5e", "1A2B3C4D5E", "00112233445566778899", "orbx420 home", "clear beacon"})
            EXPECT_FALSE(contains(r->out + r->err, secret)) << secret;
}

TEST_F(OrbxctlMachineTest, OidRequestsShowTheDriversAnswer)
{
    // Connected first, so the SSID query has a network to report.
    ASSERT_EQ(run_orbxctl({"connect", "CoffeeHouse"}).code, 0);

    const Outcome ssid = run_orbxctl({"oid", "query", "0x0D010102"});
    EXPECT_EQ(ssid.code, 0) << ssid.err;
    // Dump format: a four-digit offset, two spaces, up to 16 hex bytes, and the bytes as text with
    // non-printables shown as dots. Only the first of the 36 bytes' lines is pinned.
    EXPECT_TRUE(contains(ssid.out, "OID 0x0D010102: 36 bytes\n"
                                   "0000  0B 00 00 00 43 6F 66 66 65 65 48 6F 75 73 65 00  |....CoffeeHouse.|\n"))
        << ssid.out;
    const Outcome mac = run_orbxctl({"oid", "query", "16843010"});  // 0x01010102 in decimal
    // A 6-byte row is padded by 30 spaces, 10 missing bytes at 3 characters each, so its text
    // column lines up with the column of a full row.
    EXPECT_EQ(mac.out, "OID 0x01010102: 6 bytes\n0000  00 1D 5E 42 00 01" + std::string(30, ' ') +
                           "  |..^B..|\n");
    // The vendor's channel query, its buffer prepared as the driver wants it.
    const Outcome channel = run_orbxctl({"oid", "query", "0xFF018006", "12", "--data", "0c000000:00000001"});
    EXPECT_EQ(channel.code, 0) << channel.err;
    EXPECT_TRUE(contains(channel.out, "0000  0C 00 00 00 00 00 00 01 06 00 00 00")) << channel.out;

    // A 4-byte buffer is too short for the 36-byte answer. The failure exits 1 and names the OID,
    // the driver's status text and its number.
    const Outcome short_buffer = run_orbxctl({"oid", "query", "0x0D010102", "4"});
    EXPECT_EQ(short_buffer.code, 1);
    EXPECT_EQ(short_buffer.err, "orbxctl oid: the query of 0x0D010102 failed: Bad buffer length. (result 9)\n");

    // A set without HEX sends zero bytes; status then has to show that the link is gone.
    const Outcome disassociate = run_orbxctl({"oid", "set", "0x0D010115"});
    EXPECT_EQ(disassociate.code, 0) << disassociate.err;
    EXPECT_EQ(disassociate.out, "OID 0x0D010115 set with 0 bytes.\n");
    EXPECT_EQ(status_until([](const json& s) { return s.at("connected") == false; }).at("connected"), false);

    const Outcome bad_set = run_orbxctl({"oid", "set", "0x0D010108", "01"});  // mode needs 4 bytes
    EXPECT_EQ(bad_set.code, 1);
    EXPECT_TRUE(contains(bad_set.err, "the set of 0x0D010108 failed")) << bad_set.err;
}

TEST_F(OrbxctlMachineTest, AnAbsentOrBusyAdapterIsNamedAsSuch)
{
    // With the adapter unplugged, status fails with exit 1 and names the way to plug it in, while
    // adapters succeeds with an empty list: an absent adapter is a normal answer when listing.
    ASSERT_EQ(orbx_host("unplug"), 0);
    const Outcome status = run_orbxctl({"status"});
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(status.err, "orbxctl status: the ORBX420 adapter is not plugged in (orbx-host plug plugs it in)\n");
    const Outcome adapters = run_orbxctl({"adapters"});
    EXPECT_EQ(adapters.code, 0);
    EXPECT_EQ(adapters.out, "No ORBX420 adapter is plugged in.\n");
    EXPECT_EQ(run_json({"adapters", "--json"}), json::array());

    ASSERT_EQ(orbx_host("plug"), 0);
    // Another process holds the adapter while it waits for a network that is not there.
    const pid_t holder = ::fork();
    // In the child, stdout and stderr go to /dev/null and orbxctl waits up to 30 s for a network
    // that is not there, holding the adapter. _exit(127) is reached only if execl fails, and _exit
    // skips the parent's exit handlers.
    if (holder == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(orbx_testing::built("orbxctl"), orbx_testing::built("orbxctl"), "connect", "Nowhere", "--wait", "30", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(holder, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A held adapter drops out of adapters --json, so an empty list means the child has it. Polls
    // every 50 ms for at most 10 s.
    while (run_json({"adapters", "--json"}) != json::array() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Outcome busy = run_orbxctl({"status"});
    EXPECT_EQ(busy.code, 1);
    EXPECT_EQ(busy.err, "orbxctl status: the ORBX420 adapter is in use by another program (close the utility first)\n");
    // Interrupted, it lets the adapter go and leaves nothing behind (the fixture checks).
    ::kill(holder, SIGTERM);
    int ended = 0;
    ::waitpid(holder, &ended, 0);
    // SIGTERM must end the holder with a normal exit of 1, not with death by the signal.
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 1) << ended;
    // Once the holder has ended, the adapter is listed again.
    EXPECT_EQ(run_json({"adapters", "--json"}).size(), 1u);
}

TEST_F(OrbxctlMachineTest, ConnectSavesAProfileThatApplyUsesAgain)
{
    // The default scenario's WPA2-PSK network, the passphrase on standard input.
    orbxctl_test::RunOptions options;
    options.input = "clear beacon office\n";
    // "--wpa2-psk -" reads the passphrase from standard input; --save stores the profile only when
    // the connect succeeds.
    const Outcome joined = run_orbxctl({"connect", "OfficeWPA2", "--wpa2-psk", "-", "--save", "Office"}, options);
    ASSERT_EQ(joined.code, 0) << joined.err;
    EXPECT_TRUE(contains(joined.out, "Connected to OfficeWPA2, IP address 172.16.5.")) << joined.out;
    EXPECT_TRUE(contains(joined.out, "Saved as profile Office.\n")) << joined.out;
    const json linked = status_until([](const json& s) { return !s.at("ip").is_null(); });
    EXPECT_EQ(linked.at("ssid"), "OfficeWPA2");
    EXPECT_EQ(linked.at("security"), "WPA2-PSK (AES)");
    EXPECT_FALSE(linked.at("ip").is_null()) << linked;

    const json list = run_json({"profile", "list", "--json"});
    ASSERT_EQ(list.size(), 2u) << list;
    // The Default profile is listed first and matches any available network; the newly saved
    // profile follows it and is the active one.
    EXPECT_EQ(list[0].at("name"), "Default");
    EXPECT_EQ(list[0].at("ssid"), "<Any available network>");
    EXPECT_EQ(list[1].at("name"), "Office");
    EXPECT_EQ(list[1].at("ssid"), "OfficeWPA2");
    EXPECT_EQ(list[1].at("security"), "WPA2-PSK");
    EXPECT_EQ(list[1].at("active"), true);
    EXPECT_EQ(run_json({"profile", "current", "--json"}).at("name"), "Office");

    // Secrets only when asked for.
    const Outcome shown = run_orbxctl({"profile", "show", "Office"});
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_TRUE(contains(shown.out, "Security:    WPA2-PSK\n")) << shown.out;
    // Computes the same PSK that connect derives from the passphrase and SSID. The first 64
    // characters are the hex digits of the 256-bit key, without the newline.
    const Outcome psk = run_orbxctl({"passphrase", "psk", "clear beacon office", "OfficeWPA2"});
    ASSERT_EQ(psk.code, 0);
    const std::string psk_hex = psk.out.substr(0, 64);
    // Neither the connect output nor the plain profile show may contain the passphrase or the
    // derived key.
    for (const Outcome* r : {&joined, &shown})
        for (const std::string& secret : {std::string("clear beacon"), psk_hex})
            EXPECT_FALSE(contains(r->out + r->err, secret)) << secret;
    // Only --show-secrets adds the passphrase and psk fields; without it, the passphrase key is
    // absent from the JSON.
    const json secrets = run_json({"profile", "show", "Office", "--json", "--show-secrets"});
    EXPECT_EQ(secrets.at("passphrase"), "clear beacon office");
    EXPECT_EQ(secrets.at("psk"), psk_hex);
    EXPECT_FALSE(run_json({"profile", "show", "Office", "--json"}).contains("passphrase"));

    // A wrong passphrase does not connect, and is not kept.
    ASSERT_EQ(run_orbxctl({"disconnect"}).code, 0);
    // A wrong passphrase with --save and a 3 s wait. The message formats the wait as "3.0 s", and
    // the profile count stays at 2, so the failed connect saved nothing.
    const Outcome wrong = run_orbxctl({"connect", "OfficeWPA2", "--wpa2-psk", "not the passphrase", "--save",
                                       "Wrong", "--wait", "3"});
    EXPECT_EQ(wrong.code, 1);
    EXPECT_TRUE(contains(wrong.err, "not connected to OfficeWPA2 after 3.0 s")) << wrong.err;
    EXPECT_EQ(run_json({"status", "--json"}).at("connected"), false);
    EXPECT_EQ(run_json({"profile", "list", "--json"}).size(), 2u);

    // The saved profile connects again.
    const Outcome again = run_orbxctl({"profile", "apply", "Office"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_TRUE(contains(again.out, "Connected to OfficeWPA2")) << again.out;
    EXPECT_EQ(status_until([](const json& s) { return s.at("connected") == true; }).at("ssid"), "OfficeWPA2");
    // Applying an unknown profile exits 1.
    EXPECT_EQ(run_orbxctl({"profile", "apply", "Nowhere"}).code, 1);
}

TEST_F(OrbxctlMachineTest, ProfilesAreAddedDeletedExportedAndImported)
{
    ASSERT_EQ(run_orbxctl({"profile", "add", "Shop", "--ssid", "Warehouse", "--wep", "1a2b3c4d5e", "--key-index",
                           "1"}).code, 0);
    ASSERT_EQ(run_orbxctl({"profile", "add", "Home", "--ssid", "HomeWPA", "--wpa-psk", "orbx420 home network"}).code,
              0);
    // Without --force, a second profile of the same name is refused; with --force it replaces Home
    // in place, which is why the count stays 3 and list[2] shows CoffeeHouse.
    const Outcome twice = run_orbxctl({"profile", "add", "Home", "--ssid", "HomeWPA"});
    EXPECT_EQ(twice.code, 1);
    EXPECT_TRUE(contains(twice.err, "exists (--force replaces it)")) << twice.err;
    EXPECT_EQ(run_orbxctl({"profile", "add", "Home", "--ssid", "CoffeeHouse", "--force"}).code, 0);
    json list = run_json({"profile", "list", "--json"});
    ASSERT_EQ(list.size(), 3u) << list;
    EXPECT_EQ(list[2].at("ssid"), "CoffeeHouse");
    const json shop = run_json({"profile", "show", "Shop", "--json", "--show-secrets"});
    // Four WEP key slots, with the key in slot 1 as --key-index asked and stored in upper case;
    // the other slots are empty.
    EXPECT_EQ(shop.at("wep_keys"), json::parse(R"(["", "1A2B3C4D5E", "", ""])"));
    EXPECT_EQ(shop.at("default_key"), 1);

    const std::filesystem::path file = base_ / "profiles.reg";
    const Outcome exported = run_orbxctl({"profile", "export", file.string()});
    ASSERT_EQ(exported.code, 0) << exported.err;
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The export is registry file text: the product key's section with the profiles as hex values.
    EXPECT_TRUE(contains(text, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORBX420]")) << text;
    EXPECT_TRUE(contains(text, "\"Profile2\"=hex:")) << text;
    // Others may not read the exported file, since it holds keys.
    EXPECT_EQ((std::filesystem::status(file).permissions() & std::filesystem::perms::others_read),
              std::filesystem::perms::none);

    EXPECT_EQ(run_orbxctl({"profile", "delete", "Shop"}).code, 0);
    // Default cannot be deleted, so the list drops from 3 to 2, not 1.
    EXPECT_EQ(run_orbxctl({"profile", "delete", "Default"}).code, 1);
    EXPECT_EQ(run_json({"profile", "list", "--json"}).size(), 2u);
    const Outcome imported = run_orbxctl({"profile", "import", file.string()});
    ASSERT_EQ(imported.code, 0) << imported.err;
    list = run_json({"profile", "list", "--json"});
    ASSERT_EQ(list.size(), 3u) << list;
    // After the import, Shop is back at index 1, the place it held before.
    EXPECT_EQ(list[1].at("name"), "Shop");

    // A file that reaches beyond the profiles changes nothing.
    const std::filesystem::path other = base_ / "other.reg";
    // Sets a value of the product key that is not a profile, so the import is refused with nothing
    // written.
    std::ofstream(other, std::ios::binary) << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORBX420]\r\n"
                                              "\"FirstTime\"=\"1\"\r\n";
    const Outcome refused = run_orbxctl({"profile", "import", other.string()});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(contains(refused.err, "only profile values may be set")) << refused.err;
    // std::ofstream truncates by default, so this file now holds only a header for a different
    // key.
    std::ofstream(other, std::ios::binary) << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM]\r\n";
    EXPECT_TRUE(contains(run_orbxctl({"profile", "import", other.string()}).err, "only the key"));
}

// An export killed at any point leaves no copy of the product key behind: neither a scratch file
// nor a partial target.
TEST_F(OrbxctlMachineTest, AKilledExportLeavesNoCopyOfTheKeyBehind)
{
    // A WEP key, so the export holds a secret whose leftovers can be looked for.
    ASSERT_EQ(run_orbxctl({"profile", "add", "Shop", "--ssid", "Warehouse", "--wep", "1a2b3c4d5e"}).code, 0);
    const std::filesystem::path scratch = base_ / "tmp";
    const std::filesystem::path out = base_ / "out";
    std::filesystem::create_directories(scratch);
    std::filesystem::create_directories(out);
    const std::filesystem::path target = out / "profiles.reg";
    // Scratch files of orbxctl, in the scratch folder it is given or in /tmp.
    const auto scratch_files = [&] {
        std::vector<std::string> names;
        for (const std::filesystem::path& folder : {scratch, std::filesystem::path("/tmp")})
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (folder == scratch || entry.path().filename().string().starts_with("orbxctl"))
                    names.push_back(entry.path().string());
        return names;
    };
    const auto before = scratch_files();
    ::setenv("TMPDIR", scratch.c_str(), 1);
    for (int trial = 0; trial < 30; ++trial) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::execl(orbx_testing::built("orbxctl"), "orbxctl", "profile", "export", target.c_str(), nullptr);
            ::_exit(127);
        }
        // The delay grows by 0.5 ms per trial: 0 ms in trial 0 and 14.5 ms in trial 29, so the
        // kills land at different points of the export.
        std::this_thread::sleep_for(std::chrono::microseconds(500 * trial));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // After each kill, no new scratch file may remain, in the scratch folder or in /tmp.
        EXPECT_EQ(scratch_files(), before) << "trial " << trial;
        // out may hold nothing or the target alone, and a present target must be complete, which
        // here means it ends with the blank line "\r\n\r\n".
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            EXPECT_EQ(entry.path(), target) << "trial " << trial;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(text.ends_with("\r\n\r\n")) << "a partial export, trial " << trial;
        }
    }
    ::unsetenv("TMPDIR");
}

// No stored profile is lost without a word: an import that would drop profiles needs --replace,
// one that stores what is not a profile is refused, and a damaged entry is named.
TEST_F(OrbxctlMachineTest, ProfilesAreNeverDroppedWithoutAWord)
{
    ASSERT_EQ(run_orbxctl({"profile", "add", "Shop", "--ssid", "Warehouse", "--wep", "1a2b3c4d5e"}).code, 0);
    ASSERT_EQ(run_orbxctl({"profile", "add", "Home", "--ssid", "HomeWPA", "--wpa-psk", "orbx420 home network"}).code,
              0);
    const std::filesystem::path file = base_ / "profiles.reg";
    // Writes a REGEDIT4 file with the product key header followed by values, truncating it on each
    // call, then runs "profile import FILE" with the extra options after it.
    const auto import = [&](const std::string& values, std::vector<std::string> options = {}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORBX420]\r\n" + values;
        options.insert(options.begin(), {"profile", "import", file.string()});
        return run_orbxctl(options);
    };

    const Outcome text = import("\"Profile1\"=\"text\"\r\n");
    EXPECT_EQ(text.code, 1);
    EXPECT_TRUE(contains(text.err, "line 4: \"Profile1\" does not hold a stored profile")) << text.err;

    // Deleting Profile1 would drop Shop and Home, so the import is refused and names them, and the
    // list stays at Default plus two.
    const Outcome dropping = import("\"Profile1\"=-\r\n");
    EXPECT_EQ(dropping.code, 1);
    EXPECT_TRUE(contains(dropping.err, "would drop the profiles Shop, Home (--replace imports it all the same)"))
        << dropping.err;
    EXPECT_EQ(run_json({"profile", "list", "--json"}).size(), 3u);
    const Outcome replaced = import("\"Profile1\"=-\r\n", {"--replace"});
    EXPECT_EQ(replaced.code, 0) << replaced.err;
    // With --replace, the same file goes through and only Default is left.
    EXPECT_EQ(run_json({"profile", "list", "--json"}).size(), 1u);

    // A damaged entry: the list says which, and fails.
    ASSERT_EQ(run_orbxctl({"profile", "add", "Shop", "--ssid", "Warehouse"}).code, 0);
    ASSERT_EQ(run_orbxctl({"profile", "add", "Home", "--ssid", "HomeWPA"}).code, 0);
    // Writes a plain string into Profile1 directly through the registry, bypassing orbxctl, so the
    // entry cannot be read as a profile.
    ASSERT_EQ(orbx_host("reg add 'HKLM\\SOFTWARE\\ORBX420' /v Profile1 /d oops /f"), 0);
    const Outcome listed = run_orbxctl({"profile", "list"});
    // The list exits 1 but still prints the profiles it can read on stdout.
    EXPECT_EQ(listed.code, 1);
    EXPECT_TRUE(contains(listed.err, "The stored profile 1 (Profile1) is damaged")) << listed.err;
    EXPECT_TRUE(contains(listed.out, "Default")) << listed.out;
    // A profile added then cannot take the damaged entry's place, so it is refused.
    EXPECT_NE(run_orbxctl({"profile", "add", "More", "--ssid", "CoffeeHouse"}).code, 0);
    const Outcome json_list = run_orbxctl({"profile", "list", "--json"});
    EXPECT_EQ(json_list.code, 1);
    // Even with exit 1, the JSON output still parses.
    EXPECT_EQ(json::parse(json_list.out).size(), 1u);
}

// What the registry reads in a file is what is checked: a line the registry reads as a key or a
// value is refused wherever it hides, and nothing of the file is written.
TEST_F(OrbxctlMachineTest, AnImportThatReachesBeyondTheProfilesIsRefusedWhateverHidesIt)
{
    using namespace winhost;
    // The header of the product key, the only key an import may name.
    const std::string product_key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORBX420]\r\n";
    const struct {
        const char* name;
        std::string body;
        const char* refusal;
    } files[] = {
        {"a key after a comment that ends in a backslash", ";x\\\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Smuggled]\r\n",
         "line 4: only the key"},
        {"a deleted tree after such a comment", ";\\\r\n[-HKEY_LOCAL_MACHINE\\SYSTEM]\r\n", "line 4: only the key"},
        {"a value after such a comment", product_key + ";x\\\r\n\"FirstTime\"=\"9\"\r\n",
         "line 5: only profile values may be set"},
        {"the product key deleted", "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\ORBX420]\r\n", "line 3: only the key"},
        {"the key by its short name and other case", "[hklm\\software\\smuggled]\r\n", "line 3: only the key"},
    };
    // A profile exists, so the before and after comparison of the list has something to lose.
    ASSERT_EQ(run_orbxctl({"profile", "add", "Shop", "--ssid", "Warehouse", "--wep", "1a2b3c4d5e"}).code, 0);
    const std::filesystem::path file = base_ / "smuggled.reg";
    for (const auto& f : files) {
        // Labels any failure with the case name, since all cases share the same checks.
        SCOPED_TRACE(f.name);
        const Outcome before = run_orbxctl({"profile", "list"});
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "REGEDIT4\r\n\r\n" + f.body;
        const Outcome refused = run_orbxctl({"profile", "import", file.string()});
        EXPECT_EQ(refused.code, 1);
        EXPECT_TRUE(contains(refused.err, f.refusal)) << refused.err;
        // Opens the key read-only and closes it again; true only for ERROR_SUCCESS.
        const auto exists = [](const char* key) {
            HKEY handle = nullptr;
            const LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, KEY_READ, &handle);
            if (rc == ERROR_SUCCESS)
                RegCloseKey(handle);
            return rc == ERROR_SUCCESS;
        };
        // The smuggled key must not exist, and the keys the deleting cases name must still be
        // there.
        EXPECT_FALSE(exists("SOFTWARE\\Smuggled"));
        EXPECT_TRUE(exists("SYSTEM\\CurrentControlSet\\Services"));
        EXPECT_TRUE(exists("SOFTWARE\\ORBX420"));
        // Zeroed buffer of 8 with a size of 7, so whatever is read keeps a terminating zero for
        // the string compare; if FirstTime is missing, the buffer stays empty.
        char first_time[8] = {};
        DWORD size = sizeof first_time - 1;
        HKEY product = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420", KEY_READ, &product), ERROR_SUCCESS);
        RegQueryValueEx(product, "FirstTime", nullptr, reinterpret_cast<BYTE*>(first_time), &size);
        EXPECT_STRNE(first_time, "9") << "the smuggled value was written";
        RegCloseKey(product);
        // The profile list text must be exactly as it was before the import.
        EXPECT_EQ(run_orbxctl({"profile", "list"}).out, before.out);
    }
}

TEST_F(OrbxctlMachineTest, AMachineRestartedDuringAConnectIsNamedAsSuch)
{
    const std::filesystem::path err_file = base_ / "connect.err";
    const pid_t connect = ::fork();
    // In the child, stdout goes to /dev/null and stderr to err_file (mode 0600), so the message
    // can be read once the child ends; the 60 s wait keeps the connect pending.
    if (connect == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::execl(orbx_testing::built("orbxctl"), orbx_testing::built("orbxctl"), "connect", "Nowhere", "--wait", "60", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(connect, 0);
    // The connect holds the adapter once it is under way.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // An empty adapters list means the connect holds the adapter, so the restart below hits a
    // connect that is under way.
    while (run_json({"adapters", "--json"}) != json::array() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Stops and starts the machine beneath the pending connect.
    EXPECT_EQ(orbx_host("stop"), 0);
    EXPECT_EQ(orbx_host("start"), 0);

    // Gives the child 20 s to notice and exit, polling every 20 ms without blocking. It is then
    // killed, so a hang shows up as a failed exit check instead of blocking the test.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(connect, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(connect, SIGKILL);
            ::waitpid(connect, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(err_file);
    const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << ": " << err;
    EXPECT_TRUE(contains(err, "orbxctl connect: the simulated machine restarted during the connect; "
                              "try again\n")) << err;
    // The restart must not be reported as a wrong key.
    EXPECT_FALSE(contains(err, "wrong key")) << err;
}

}  // namespace
