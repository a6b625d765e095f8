/*
 * Turns the wizard's choices and the chosen scanned network into a profile record plus extension
 * and stores them. security_text names the security mode, while hex_text_bytes and set_keys pack
 * hexadecimal key texts into key bytes. build_profile fills flags, keys, WPA parameters and the
 * extension from WizardState. finish stores the built pair in the profile table, makes it current,
 * and only then writes the setup-done status that start reads on the next run.
 */
#include "linkguide/handoff.h"

#include "orbx420/product_values.h"
#include "orbx420/profile_keys.h"

#include <algorithm>
#include <cstring>

namespace linkguide {

using orbx420::ProfileExtRecord;
using orbx420::ProfileRecord;
namespace flags = orbx420::profile_flags;

namespace {

constexpr std::size_t kMaxWepPassphrase = 32;
// The kind bits the wizard sets beside security_on: WPA-PSK bits 2 and 4, WPA2-PSK bits 1, 2, 4.
constexpr std::uint32_t kWpaPskBits = 0x014;
constexpr std::uint32_t kWpa2PskBits = 0x016;
constexpr auto kStorePause = std::chrono::milliseconds(250);
constexpr auto kLastPause = std::chrono::milliseconds(1000);

// Maps '0'-'9' to 0-9 and either case of 'a'-'f' to 10-15. Other characters give other values,
// negative below '0'.
int digit_value(char c)
{
    const auto code = static_cast<unsigned char>(c);
    if (c >= 'a' && c <= 'z')
        return code - 87;
    if (code > 64)
        return code - 55;
    return code - 48;
}

bool wep_mode(const WizardState& s) { return s.wep_passphrase_mode == 1 || s.wep_hex_mode == 1; }
bool wpa_mode(const WizardState& s) { return s.wpa_psk == 1 || s.wpa2_psk == 1; }

void set_keys(ProfileRecord& record, const std::array<std::string, 4>& texts)
{
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string& text = texts[i];
        if (text.empty()) {
            record.key_length[i] = 0;
            continue;
        }
        // Texts longer than 10 characters become 13 bytes and shorter ones 5, so a 26-digit text
        // fills 13 bytes and a 10-digit text 5. An empty text sets length 0 and leaves the key
        // bytes unchanged.
        const std::size_t n = text.size() > 10 ? 13 : 5;
        const std::vector<std::uint8_t> bytes = hex_text_bytes(text, n);
        std::memcpy(record.key[i], bytes.data(), n);
        record.key_length[i] = static_cast<std::uint16_t>(n);
    }
}

}  // namespace

std::vector<std::uint8_t> hex_text_bytes(std::string_view text, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count, 0);
    std::size_t end = text.size();
    // Consumes digits from the right, two per byte, filling bytes from the last. Example: "1A2"
    // with count 2 gives {0x01, 0xA2}. Unfilled leading bytes stay 0, and digits beyond 2 × count
    // on the left are ignored.
    for (std::size_t b = count; b > 0 && end > 0; --b) {
        const int low = digit_value(text[end - 1]);
        const int high = end >= 2 ? digit_value(text[end - 2]) : 0;
        // The double modulo keeps the byte within 0–255 even when a character gave a negative
        // digit value.
        bytes[b - 1] = static_cast<std::uint8_t>(((high * 16 + low) % 256 + 256) % 256);
        end = end >= 2 ? end - 2 : 0;
    }
    return bytes;
}

std::string security_text(const WizardState& s)
{
    if (wep_mode(s) && !wpa_mode(s))
        return s.no_security ? "Disable" : "WEP";
    if (wpa_mode(s) && !wep_mode(s) && !s.no_security) {
        // Traces: 0x44 with wpa2_psk gives "WPA2-PSK" by the first test, 0x04 gives "WPA-PSK",
        // 0x10 "WPA2" and 0x40 "WPA2-PSK". When WEP and WPA modes are both set, the result is
        // "Disable".
        const std::uint32_t cipher = s.chosen().m_dwCipherFlags;
        // A network that announces both versions is stored as WPA2-PSK.
        if ((cipher & 0x07) && (cipher & 0x70) && s.wpa2_psk == 1)
            return "WPA2-PSK";
        if (cipher & 0x06)
            return "WPA-PSK";
        if (cipher & 0x10)
            return "WPA2";
        if (cipher & 0x60)
            return "WPA2-PSK";
        return "WPA-PSK";
    }
    return "Disable";
}

orbx420::ProfilePair build_profile(WizardState& s)
{
    const RT_BSS_ENTRY& r = s.chosen();
    ProfileRecord p = orbx420::empty_profile();
    ProfileExtRecord x;
    std::memset(&x, 0, sizeof x);

    orbx420::set_field(p.profile_name, s.save_profile == 1 ? s.profile_name
                                                           : std::string(orbx420::kStoredNewProfileName));
    orbx420::set_field(p.ssid, s.chosen_ssid);
    std::memcpy(p.bssid, r.m_Bssid, sizeof p.bssid);

    std::uint32_t f = 0;
    // A visible network takes its security flags from its own privacy bit; a hidden one takes them
    // from whether the user picked WEP or WPA.
    if (!is_hidden(r)) {
        if (r.m_nPrivacy & 1)
            f |= flags::security_on | flags::any_security;
    } else if (wep_mode(s) || wpa_mode(s)) {
        f |= flags::security_on | flags::any_security;
    }
    if (s.wpa_psk == 1)
        f |= kWpaPskBits;
    else if (s.wpa2_psk == 1)
        f |= kWpa2PskBits;
    // An ad hoc network is joined as one.
    if (r.m_nInfrastructureMode != 0)
        f |= flags::infrastructure;
    p.flags = f;

    p.channel = r.m_nChannel;
    p.default_key_index = static_cast<std::uint16_t>(s.key_index);
    // Passphrase mode forces key index 0 and derives four key texts from at most 32 characters,
    // storing them back in s.key_texts. Hex mode packs the texts as typed, and when both or
    // neither mode is set, no keys are written.
    if (s.wep_passphrase_mode == 1 && s.wep_hex_mode == 0) {
        p.default_key_index = 0;
        const std::string passphrase = s.wep_passphrase.substr(0, kMaxWepPassphrase);
        s.key_texts = orbx420::wep_passphrase_key_texts(
            passphrase, s.wep_passphrase_size == 1 ? orbx420::WepBits::bits128 : orbx420::WepBits::bits64);
        set_keys(p, s.key_texts);
    } else if (s.wep_hex_mode == 1 && s.wep_passphrase_mode == 0) {
        set_keys(p, s.key_texts);
    }

    // Visible networks copy their announced security and cipher values. A hidden network gets
    // fixed values for the chosen WPA kind, and with neither choice keeps empty_profile's values.
    if (!is_hidden(r)) {
        p.wpa_params[0] = r.m_nSecurity;
        p.wpa_params[3] = r.m_dwCipherFlags;
    } else if (s.hidden_choice == HiddenChoice::wpa2_psk) {
        p.wpa_params[0] = 2;
        p.wpa_params[1] = p.wpa_params[2] = p.wpa_params[3] = 0x40;
    } else if (s.hidden_choice == HiddenChoice::wpa_psk) {
        p.wpa_params[0] = 2;
        p.wpa_params[1] = p.wpa_params[2] = p.wpa_params[3] = 4;
    }
    if (s.wpa_psk == 1 || (s.wpa2_psk == 1 && !wep_mode(s))) {
        orbx420::set_field(p.passphrase, s.wpa_passphrase);
        // The length is measured on the field after set_field, not on s.wpa_passphrase.
        p.passphrase_length = static_cast<std::uint32_t>(orbx420::field_text(p.passphrase).size());
    }

    // Replaces the zeroed x with the default extension, then fixes the radio settings and records
    // the WEP passphrase whether or not WEP is used.
    x = orbx420::default_extension(s.profile_name);
    x.adhoc_mode = 0;
    x.frag_threshold = 2346;
    x.rts_threshold = 2346;
    x.mode_11b = x.mode_11g = x.mode_mimo126 = x.mode_mimo240 = 1;
    x.tx_power = x.tx_rate = x.density = 0;
    x.preamble = 2;
    x.wep_manual = s.wep_hex_mode == 1 ? 1 : 0;
    orbx420::set_field(x.wep_passphrase, s.wep_passphrase);
    x.wep_passphrase_length = static_cast<std::uint32_t>(orbx420::field_text(x.wep_passphrase).size());
    set_wep_passphrase_size(x, static_cast<std::uint32_t>(s.wep_passphrase_size));
    return {p, x};
}

orbx420::ProfilePair finish(WizardState& s, const WizardStore& store, orbx420::Sleeper& sleeper)
{
    const orbx420::ProfilePair pair = build_profile(s);
    // With fewer than two stored profiles, a copy named kDefaultProfileName with the any-network
    // SSID is stored first, beside the new entry.
    if (s.table.count < 2) {
        ProfileRecord first = pair.profile;
        orbx420::set_field(first.profile_name, kDefaultProfileName);
        orbx420::set_field(first.ssid, kAnyNetworkSsid);
        ProfileExtRecord first_ext = pair.extension;
        orbx420::set_field(first_ext.profile_name, kDefaultProfileName);
        store.add_or_replace(s.table, first, first_ext);
        sleeper.sleep(kStorePause);
    }
    store.add_or_replace(s.table, pair.profile, pair.extension);
    sleeper.sleep(kStorePause);
    store.write_current(pair.profile, pair.extension);
    sleeper.sleep(kStorePause);
    sleeper.sleep(kStorePause);
    // Written only after the profile is stored and made current; on the next run start reads it
    // and routes straight to networks.
    orbx420::write_product_value(orbx420::kSetupStatusValue, orbx420::kSetupDone);
    sleeper.sleep(kLastPause);
    return pair;
}

}  // namespace linkguide
