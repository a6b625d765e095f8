/*
 * Decides whether a station's security settings may join a network, then whether its supplicant
 * credentials pass. associate first checks that both sides agree on privacy, then branches on the
 * network's kind. Open networks need open or automatic auth, WEP needs compatible auth and equal
 * keys, ad hoc WPA needs WPA-None with the cell's key, and infrastructure WPA needs a matching
 * auth mode and cipher before returning needs_supplicant. handshake takes that next step,
 * comparing the PSK or finding the EAP user and checking method and password or certificate. Each
 * refusal carries a reason and a supplicant status.
 */
#include "hostd/association.h"

#include <algorithm>

namespace hostd {

using namespace winhost::ndis;

namespace {

Verdict accept()
{
    return {Verdict::Outcome::accept, {}, supplicant_status::not_required};
}

Verdict refuse(std::string reason, winhost::DWORD status = supplicant_status::not_required)
{
    return {Verdict::Outcome::refuse, std::move(reason), status};
}

// A key-absent state counts as WEP, so such a station passes this test and is refused later, at
// the key comparison.
bool is_wep(winhost::DWORD encryption)
{
    return encryption == WEPEnabled || encryption == WEPKeyAbsent;
}

bool offers(const Security& s, Cipher c)
{
    return std::find(s.pairwise.begin(), s.pairwise.end(), c) != s.pairwise.end();
}

Verdict check_wep(const SecurityConfig& c, const Network& n)
{
    const Security& s = n.security;
    if (!is_wep(c.encryption))
        return refuse("the network uses WEP and the station does not");
    if (c.auth != AuthOpen && c.auth != AuthShared && c.auth != AuthAutoSwitch)
        return refuse("WEP needs open, shared or automatic authentication");
    // Shared key is allowed only when the network uses it, and any other accepted mode only when
    // it does not.
    if (c.auth == AuthShared && !s.wep_shared)
        return refuse("the network takes open system authentication only");
    if (c.auth != AuthShared && s.wep_shared)
        // Automatic switching starts with open system authentication, which this network refuses.
        return refuse("the network takes shared key authentication only");
    // Both ends must hold the same keys in the slots each side sends with.
    for (unsigned slot : {c.tx_key, s.wep_tx_key})
        if (slot > 3 || c.wep_keys[slot].empty() || c.wep_keys[slot] != s.wep_keys[slot])
            return refuse("the WEP keys differ");
    return accept();
}

// Key-absent states count as their cipher. Any other encryption value, including WEP, matches
// nothing.
bool cipher_matches(const SecurityConfig& c, const Security& s)
{
    switch (c.encryption) {
    case TKIPEnabled:
    case TKIPKeyAbsent:
        return offers(s, Cipher::tkip);
    case AESEnabled:
    case AESKeyAbsent:
        return offers(s, Cipher::ccmp);
    default:
        return false;
    }
}

Verdict check_wpa(const SecurityConfig& c, const Network& n)
{
    const Security& s = n.security;
    const bool adhoc = n.mode == BssMode::adhoc;
    if (adhoc) {
        if (c.auth != AuthWPANone)
            return refuse("the cell uses WPA-None");
        if (!cipher_matches(c, s))
            return refuse("the station's cipher is not the cell's");
        // The lengths are compared first, so std::equal never reads past the end of s.psk.
        if (c.group_key.size() != s.psk.size() ||
            !std::equal(c.group_key.begin(), c.group_key.end(), s.psk.begin()))
            return refuse("the cell's key differs", supplicant_status::invalid_key);
        return accept();
    }
    // Each auth mode needs the network's matching flag and akm. For example, AuthWPA2PSK is wanted
    // only with rsn set and akm psk. Any other auth value is never wanted.
    const bool psk = s.akm == Akm::psk;
    bool wanted = false;
    switch (c.auth) {
    case AuthWPA:
        wanted = s.wpa && !psk;
        break;
    case AuthWPAPSK:
        wanted = s.wpa && psk;
        break;
    case AuthWPA2:
        wanted = s.rsn && !psk;
        break;
    case AuthWPA2PSK:
        wanted = s.rsn && psk;
        break;
    default:
        break;
    }
    if (!wanted)
        return refuse("the network does not offer the station's authentication mode");
    if (!cipher_matches(c, s))
        return refuse("the network does not offer the station's cipher");
    // Passing here only means the supplicant must now run handshake.
    return {Verdict::Outcome::needs_supplicant, {}, supplicant_status::authenticating};
}

}  // namespace

// A station counts as private unless its encryption is disabled or unsupported, so key-absent
// states count as private. A network counts as private unless it is open.
bool privacy_matches(const SecurityConfig& c, const Network& n)
{
    const bool station_private = c.encryption != EncryptionDisabled &&
                                 c.encryption != EncryptionNotSupported;
    return station_private == (n.security.kind != Security::Kind::open);
}

Verdict associate(const SecurityConfig& c, const Network& n)
{
    // Privacy is checked before the kind, so a mismatch gets one of these two reasons rather than
    // a mode error.
    if (!privacy_matches(c, n))
        return refuse(n.security.kind == Security::Kind::open
                          ? "the network is open and the station wants privacy"
                          : "the network wants privacy and the station has it off");
    switch (n.security.kind) {
    case Security::Kind::open:
        if (c.auth != AuthOpen && c.auth != AuthAutoSwitch)
            return refuse("the network takes open system authentication only");
        return accept();
    case Security::Kind::wep:
        return check_wep(c, n);
    case Security::Kind::wpa:
        return check_wpa(c, n);
    }
    // Reached only for a kind value outside the three cases above.
    return refuse("unknown security");
}

// The station's settings are ignored. Without credentials the verdict stays needs_supplicant.
Verdict handshake(const SecurityConfig&, const Network& n,
                  const std::optional<SupplicantCredentials>& credentials)
{
    using Kind = SupplicantCredentials::Kind;
    const Security& s = n.security;
    if (!credentials)
        return {Verdict::Outcome::needs_supplicant, {}, supplicant_status::authenticating};
    if (s.akm == Akm::psk) {
        if (credentials->kind != Kind::psk)
            return refuse("the network wants a pre-shared key", supplicant_status::method_rejected);
        if (credentials->psk != s.psk)
            return refuse("the pre-shared keys differ", supplicant_status::invalid_key);
        return {Verdict::Outcome::accept, {}, supplicant_status::authenticated};
    }
    if (credentials->kind == Kind::psk)
        return refuse("the network wants 802.1X", supplicant_status::method_rejected);
    // Any credential kind other than PEAP or TTLS is treated as TLS.
    const EapMethod method = credentials->kind == Kind::peap   ? EapMethod::peap
                             : credentials->kind == Kind::ttls ? EapMethod::ttls
                                                               : EapMethod::tls;
    // The first user with the given name is taken. Its method is then checked, and only then the
    // secret, so a PEAP user sent as TTLS gets method_rejected even with the right password.
    auto user = std::find_if(s.users.begin(), s.users.end(), [&](const Security::User& u) {
        return u.name == credentials->user;
    });
    if (user == s.users.end())
        return refuse("no such user", supplicant_status::identity_rejected);
    if (user->method != method)
        return refuse("the user signs in with another method", supplicant_status::method_rejected);
    const bool right = method == EapMethod::tls ? user->certificate == credentials->certificate
                                                : user->password == credentials->password;
    if (!right)
        return refuse("wrong password or certificate", supplicant_status::password_rejected);
    return {Verdict::Outcome::accept, {}, supplicant_status::authenticated};
}

}  // namespace hostd
