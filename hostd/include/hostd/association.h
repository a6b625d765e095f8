// The rules by which a network takes or refuses a station: what the station configured through
// its OIDs before it named the network, and what its supplicant holds, against the network's
// security. Pure functions; the station applies the timing.
#pragma once

#include "hostd/scenario.h"
#include "winhost/ndis.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace hostd {

// What the OIDs configured, in the order the sets arrived.
struct SecurityConfig {
    winhost::DWORD mode = winhost::ndis::Infrastructure;
    winhost::DWORD auth = winhost::ndis::AuthOpen;
    winhost::DWORD encryption = winhost::ndis::EncryptionDisabled;  // as set
    std::array<std::vector<std::uint8_t>, 4> wep_keys;
    unsigned tx_key = 0;
    std::vector<std::uint8_t> group_key;  // OID_802_11_ADD_KEY (WPA-None)
};

// Credentials the supplicant was given for an adapter ("the supplicant configured X for
// adapter Y"): a pre-shared key (already derived from a passphrase), or an 802.1X identity.
struct SupplicantCredentials {
    enum class Kind { psk, peap, ttls, tls };
    Kind kind = Kind::psk;
    Psk psk{};
    std::string user;
    std::string password;     // PEAP, TTLS
    std::string certificate;  // TLS: the certificate's name
};

// Status numbers of the supplicant, as its status query reports them.
namespace supplicant_status {
constexpr winhost::DWORD not_associated = 3;
constexpr winhost::DWORD stopped = 10;
constexpr winhost::DWORD authenticated = 16;
constexpr winhost::DWORD authenticating = 19;
constexpr winhost::DWORD identity_rejected = 61;
constexpr winhost::DWORD password_rejected = 62;
constexpr winhost::DWORD method_rejected = 63;
constexpr winhost::DWORD invalid_key = 68;  // the pre-shared keys differ
constexpr winhost::DWORD not_required = 121;
}  // namespace supplicant_status

struct Verdict {
    enum class Outcome { accept, refuse, needs_supplicant };
    Outcome outcome = Outcome::refuse;
    std::string reason;  // why a refusal, for the daemon's log and show
    winhost::DWORD supplicant_status = supplicant_status::not_required;
};

// 802.11 authentication and association: whether the network takes the station as configured,
// refuses it, or takes it pending the supplicant's handshake (WPA, 802.1X).
Verdict associate(const SecurityConfig& config, const Network& network);

// The handshake of a network that needed the supplicant.
Verdict handshake(const SecurityConfig& config, const Network& network,
                  const std::optional<SupplicantCredentials>& credentials);

// Whether the network's beacon matches what the station looks for (privacy on or off).
bool privacy_matches(const SecurityConfig& config, const Network& network);

}  // namespace hostd
