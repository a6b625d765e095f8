// The radio scenario: the machine's adapters and the networks around them, read from JSON (the
// format is documented in docs/scenario.md). A default scenario is built into the daemon.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hostd {

using Mac = std::array<std::uint8_t, 6>;
using Psk = std::array<std::uint8_t, 32>;

// A scenario that cannot be used: the file, the field (a path such as "networks[2].psk") and
// the reason. what() reads "FILE: FIELD: REASON".
class ScenarioError : public std::runtime_error {
public:
    ScenarioError(std::string file, std::string field, std::string reason);
    const std::string& file() const { return file_; }
    const std::string& field() const { return field_; }
    const std::string& reason() const { return reason_; }

private:
    std::string file_, field_, reason_;
};

enum class Band { b, g };
enum class BssMode { infrastructure, adhoc };
enum class Cipher { wep40, tkip, ccmp, wep104 };
enum class Akm { psk, eap };
enum class EapMethod { peap, ttls, tls };

// How a network protects itself. WEP: `wep_keys` (4 slots, empty = no key), the key the network
// sends with, and whether it takes shared-key authentication only. WPA: one or both of the WPA
// and RSN elements with their ciphers and key management; PSK networks carry the 32-byte key
// (derived from the passphrase when one is given); EAP networks their users. Ad hoc cells with
// WPA use WPA-None with the PSK.
struct Security {
    enum class Kind { open, wep, wpa };
    Kind kind = Kind::open;

    std::array<std::vector<std::uint8_t>, 4> wep_keys;
    unsigned wep_tx_key = 0;
    bool wep_shared = false;

    bool wpa = false;  // WPA element (221, 00-50-F2-01)
    bool rsn = false;  // RSN element (48)
    Akm akm = Akm::psk;
    Cipher group = Cipher::tkip;
    std::vector<Cipher> pairwise;
    Psk psk{};
    struct User {
        EapMethod method = EapMethod::peap;
        std::string name;
        std::string password;     // PEAP, TTLS
        std::string certificate;  // TLS: the certificate's name
    };
    std::vector<User> users;
};

// Received signal strength over time: points (seconds since the scenario started, dBm), linear
// between points, the last value held; with a period the curve repeats.
struct RssiCurve {
    std::vector<std::pair<double, int>> points;
    double period_s = 0;
    int at(double t_s) const;
};

struct IpPlan {
    bool dhcp = true;
    std::uint32_t network = 0;  // host order
    std::uint32_t mask = 0;
    std::uint32_t gateway = 0;  // 0: none
    bool internet = false;
};

struct Network {
    std::string ssid;
    bool hidden = false;
    Mac bssid{};
    unsigned channel = 6;
    Band band = Band::g;
    BssMode mode = BssMode::infrastructure;
    RssiCurve rssi;
    double appears_s = 0;
    std::optional<double> disappears_s;
    Security security;
    IpPlan ip;
};

// One adapter of the machine: its device instance id and MAC address; the rest of its hardware
// description is the ORBX420's.
struct AdapterSpec {
    std::string instance_id;
    Mac mac{};
    std::string region = "US";
    bool plugged = true;
};

// Another network adapter of the machine (a wired card): listed by the IP side only.
struct WiredAdapter {
    std::string name;  // its instance id
    std::string description;
    Mac mac{};
    std::uint32_t address = 0, mask = 0, gateway = 0;
};

struct Timing {
    unsigned scan_ms = 2500;
    unsigned associate_ms = 300;
    unsigned dhcp_ms = 600;
    unsigned beacon_check_ms = 250;
};

struct Scenario {
    std::string source;  // the file, or "built-in"
    Timing timing;
    std::vector<AdapterSpec> adapters;
    std::vector<WiredAdapter> wired;
    std::vector<Network> networks;
    // Networks the wireless service connects to while it manages an adapter, in order.
    std::vector<std::string> wzc_preferred;
};

constexpr std::size_t max_networks = 200;
constexpr std::size_t max_adapters = 8;
constexpr std::size_t max_scenario_bytes = 1u << 20;

// Reads a scenario from JSON text; `source` names it in errors. Throws ScenarioError.
Scenario parse_scenario(std::string_view text, const std::string& source);
// Reads a scenario file. Throws ScenarioError (also when the file cannot be read).
Scenario load_scenario_file(const std::filesystem::path& file);
// The built-in scenario (data/default-scenario.json, embedded).
Scenario default_scenario();
std::string_view default_scenario_text();

// WPA pre-shared key of a passphrase (8 to 63 printable characters) for a network name.
Psk derive_psk(std::string_view passphrase, std::string_view ssid);

// "AA:BB:CC:DD:EE:FF"; dotted IPv4 text of a host-order address.
std::string mac_text(const Mac& mac);
std::string ip_text(std::uint32_t address);

}  // namespace hostd
