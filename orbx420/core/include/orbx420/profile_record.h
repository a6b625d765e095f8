// The two records of a connection profile, as the utility and the wizard store them in the
// registry: the profile itself (network, type, security, keys) and its radio options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orbx420 {

// Bits of ProfileRecord::flags.
namespace profile_flags {
constexpr std::uint32_t security_on = 0x001;
constexpr std::uint32_t kind_mask = 0x006;      // with security_on: 0 WEP, 4 WPA-PSK, 6 WPA2-PSK
constexpr std::uint32_t kind_wpa_psk = 0x004;
constexpr std::uint32_t kind_wpa2_psk = 0x006;
constexpr std::uint32_t infrastructure = 0x008;  // clear: ad hoc
constexpr std::uint32_t from_settings = 0x010;
constexpr std::uint32_t active = 0x200;
constexpr std::uint32_t any_security = 0x400;
constexpr std::uint32_t wpa2 = 0x800;
// The four patterns the settings page writes.
constexpr std::uint32_t security_bits = 0xC07;
constexpr std::uint32_t wep_pattern = 0x401;
constexpr std::uint32_t wpa_psk_pattern = 0x405;
constexpr std::uint32_t wpa2_psk_pattern = 0xC07;
}  // namespace profile_flags

enum class Security { none, wep, wpa_psk, wpa2_psk };

struct ProfileRecord {
    char profile_name[50];
    char ssid[33];                 // at most 32 characters
    std::uint8_t reserved1[3];
    std::uint8_t bssid[6];         // the access point chosen for WPA, else zero
    std::uint32_t flags;           // profile_flags
    std::uint16_t channel;         // ad hoc channel
    std::uint16_t default_key_index;
    std::uint16_t key_length[4];   // 0, 5, 13; 10 and 26 mark keys kept as hexadecimal text
    std::uint8_t key[4][16];
    std::uint32_t wpa_params[4];
    char passphrase[256];
    std::uint32_t passphrase_length;
    std::uint8_t psk[32];
    std::uint8_t reserved2[4];
};
static_assert(sizeof(ProfileRecord) == 484);
static_assert(offsetof(ProfileRecord, ssid) == 50);
static_assert(offsetof(ProfileRecord, bssid) == 86);
static_assert(offsetof(ProfileRecord, flags) == 92);
static_assert(offsetof(ProfileRecord, channel) == 96);
static_assert(offsetof(ProfileRecord, default_key_index) == 98);
static_assert(offsetof(ProfileRecord, key_length) == 100);
static_assert(offsetof(ProfileRecord, key) == 108);
static_assert(offsetof(ProfileRecord, wpa_params) == 172);
static_assert(offsetof(ProfileRecord, passphrase) == 188);
static_assert(offsetof(ProfileRecord, passphrase_length) == 444);
static_assert(offsetof(ProfileRecord, psk) == 448);
static_assert(offsetof(ProfileRecord, reserved2) == 480);

struct ProfileExtRecord {
    char profile_name[50];
    std::uint16_t adhoc_mode;
    std::uint32_t frag_threshold;
    std::uint8_t mode_11b;
    std::uint8_t mode_11g;
    std::uint8_t mode_mimo126;
    std::uint8_t mode_mimo240;
    std::uint32_t tx_power;
    std::uint32_t preamble;
    std::uint32_t tx_rate;
    std::uint32_t rts_threshold;
    std::uint32_t density;
    std::uint8_t wep_manual;
    char wep_passphrase[33];
    std::uint8_t reserved[6];
    std::uint32_t wep_passphrase_length;
};
static_assert(sizeof(ProfileExtRecord) == 124);
static_assert(offsetof(ProfileExtRecord, adhoc_mode) == 50);
static_assert(offsetof(ProfileExtRecord, frag_threshold) == 52);
static_assert(offsetof(ProfileExtRecord, mode_11b) == 56);
static_assert(offsetof(ProfileExtRecord, mode_mimo240) == 59);
static_assert(offsetof(ProfileExtRecord, tx_power) == 60);
static_assert(offsetof(ProfileExtRecord, preamble) == 64);
static_assert(offsetof(ProfileExtRecord, tx_rate) == 68);
static_assert(offsetof(ProfileExtRecord, rts_threshold) == 72);
static_assert(offsetof(ProfileExtRecord, density) == 76);
static_assert(offsetof(ProfileExtRecord, wep_manual) == 80);
static_assert(offsetof(ProfileExtRecord, wep_passphrase) == 81);
static_assert(offsetof(ProfileExtRecord, reserved) == 114);
static_assert(offsetof(ProfileExtRecord, wep_passphrase_length) == 120);

// A fixed text field read up to its terminator, or its whole width when it has none.
template <std::size_t N>
std::string field_text(const char (&field)[N])
{
    std::size_t n = 0;
    while (n < N && field[n] != '\0')
        ++n;
    return std::string(field, n);
}

// Copies text into a fixed field, cut to leave room for the terminator, zero-filling the rest.
template <std::size_t N>
void set_field(char (&field)[N], std::string_view text)
{
    const std::size_t n = text.size() < N ? text.size() : N - 1;
    for (std::size_t i = 0; i < N; ++i)
        field[i] = i < n ? text[i] : '\0';
}

Security security_of(const ProfileRecord& record);
bool is_infrastructure(const ProfileRecord& record);

// Both records zero, then the name and the defaults of the radio options.
ProfileExtRecord default_extension(std::string_view profile_name);

// A record with every byte zero.
ProfileRecord empty_profile();

}  // namespace orbx420
