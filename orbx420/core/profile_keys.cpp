/*
 * Handles keys for profiles. It derives a WPA key from a passphrase or reads one from 64 hex
 * digits, checks WEP key entries and turns them into hex text, and makes WEP keys from a
 * passphrase. It also reads key texts back from a record and writes a record's security flags and
 * key fields for open, WEP and WPA. Key buffers returned by the radio library are wiped after they
 * are turned into text.
 */
#include "orbx420/profile_keys.h"

#include "radioctl/keys.h"
#include "winhost/hex.h"
#include "winhost/secret.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace orbx420 {

namespace {

bool all_hex(std::string_view text)
{
    // An empty text counts as all hex.
    return std::all_of(text.begin(), text.end(), [](char c) { return winhost::hex_digit(c) >= 0; });
}

std::string hex_of_text(std::string_view text)
{
    return winhost::hex_text({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

std::optional<Psk> derive_psk(std::string_view passphrase, std::string_view ssid)
{
    // Sixty-four hex digits are read directly as the 32-byte key. Example: "00ff…" gives psk[0] =
    // 0x00 and psk[1] = 0xff.
    if (passphrase.size() == 64 && all_hex(passphrase)) {
        Psk psk{};
        for (std::size_t i = 0; i < psk.size(); ++i)
            psk[i] = static_cast<std::uint8_t>(winhost::hex_digit(passphrase[2 * i]) << 4 |
                                               winhost::hex_digit(passphrase[2 * i + 1]));
        return psk;
    }
    // Any other text of 64 or more characters, or an SSID over 32 bytes, gives no key; everything
    // else goes to the library's derivation.
    if (passphrase.size() >= 64 || ssid.size() > 32)
        return std::nullopt;
    return radioctl::derivePsk(passphrase, ssid);
}

std::optional<std::string> wep_key_text(std::string_view box, WepBits bits)
{
    const bool b64 = bits == WepBits::bits64;
    // A 64-bit key accepts 5 characters (turned into 10 hex digits) or 10 hex digits; a 128-bit
    // key accepts 13 characters or 26 hex digits. Example: "12345" gives "3132333435". Any other
    // length, or the wrong bits for the length, gives nothing.
    switch (box.size()) {
    case 5:
        return b64 ? std::optional(hex_of_text(box)) : std::nullopt;
    case 10:
        return b64 && all_hex(box) ? std::optional(std::string(box)) : std::nullopt;
    case 13:
        return !b64 ? std::optional(hex_of_text(box)) : std::nullopt;
    case 26:
        return !b64 && all_hex(box) ? std::optional(std::string(box)) : std::nullopt;
    default:
        return std::nullopt;
    }
}

std::array<std::string, 4> wep_passphrase_key_texts(std::string_view passphrase, WepBits bits)
{
    std::array<std::string, 4> texts;
    // 64 bits gives four different keys, while 128 bits repeats one key in all four slots. A
    // failed derivation leaves all four texts empty.
    if (bits == WepBits::bits64) {
        auto keys = radioctl::wepKeys40(passphrase);
        if (!keys)
            return texts;
        for (std::size_t k = 0; k < 4; ++k)
            texts[k] = winhost::hex_text((*keys)[k]);
        winhost::wipe(*keys);
    } else {
        auto key = radioctl::wepKey104(passphrase);
        if (!key)
            return texts;
        texts.fill(winhost::hex_text(*key));
        winhost::wipe(*key);
    }
    return texts;
}

std::string key_text_of(const ProfileRecord& record, int k)
{
    if (k < 0 || k > 3)
        return {};
    const auto& key = record.key[k];
    // Lengths 5 and 13 are raw bytes shown as hex; lengths 10 and 26 are stored characters
    // returned as they are. Any other length gives an empty text.
    switch (record.key_length[k]) {
    case 5:
    case 13:
        return winhost::hex_text({key, record.key_length[k]});
    case 10:
    case 26:
        return std::string(reinterpret_cast<const char*>(key),
                           std::min<std::size_t>(record.key_length[k], sizeof key));
    default:
        return {};
    }
}

void set_open(ProfileRecord& record)
{
    // Clearing every security bit leaves the record open.
    record.flags &= ~profile_flags::security_bits;
}

void set_wep(ProfileRecord& record, const std::array<std::string, 4>& key_texts, int default_key)
{
    record.flags = (record.flags | profile_flags::wep_pattern) & ~std::uint32_t{0x806};
    for (std::size_t k = 0; k < 4; ++k) {
        std::memset(record.key[k], 0, sizeof record.key[k]);
        const std::string& text = key_texts[k];
        // An empty text leaves that slot zeroed with length 0.
        if (text.empty()) {
            record.key_length[k] = 0;
            continue;
        }
        // A text over 10 characters stores 13 bytes, otherwise 5, parsed from pairs of hex digits.
        // A non-hex digit reads as 0, and a short text leaves the rest zero. Example: "0A1B" gives
        // length 5 and the bytes 0x0A, 0x1B, 0, 0, 0.
        const std::size_t length = text.size() > 10 ? 13 : 5;
        for (std::size_t i = 0; i < length && 2 * i + 1 < text.size(); ++i) {
            const int hi = winhost::hex_digit(text[2 * i]);
            const int lo = winhost::hex_digit(text[2 * i + 1]);
            record.key[k][i] = static_cast<std::uint8_t>((hi < 0 ? 0 : hi) << 4 | (lo < 0 ? 0 : lo));
        }
        record.key_length[k] = static_cast<std::uint16_t>(length);
    }
    // The default key is clamped into 0–3; for example, 7 becomes 3.
    record.default_key_index = static_cast<std::uint16_t>(std::clamp(default_key, 0, 3));
}

bool set_wpa(ProfileRecord& record, bool wpa2, std::string_view passphrase)
{
    // The passphrase must be at least 8 characters and leave room for a terminator. Otherwise the
    // record is left untouched and false is returned.
    if (passphrase.size() < 8 || passphrase.size() >= sizeof record.passphrase)
        return false;
    if (wpa2)
        record.flags |= profile_flags::wpa2_psk_pattern;
    else
        record.flags = (record.flags | profile_flags::wpa_psk_pattern) & ~std::uint32_t{0x802};
    set_field(record.passphrase, passphrase);
    record.passphrase_length = static_cast<std::uint32_t>(passphrase.size());
    // The key is derived from the SSID already in the record, so the SSID must be set first. A
    // failed derivation leaves psk all zero.
    auto psk = derive_psk(passphrase, field_text(record.ssid));
    std::memset(record.psk, 0, sizeof record.psk);
    if (psk) {
        std::memcpy(record.psk, psk->data(), psk->size());
        winhost::wipe(*psk);
    }
    record.wpa_params[0] = 2;
    record.wpa_params[1] = 4;
    record.wpa_params[2] = 4;
    record.wpa_params[3] = wpa2 ? 64 : 2;
    return true;
}

}  // namespace orbx420
