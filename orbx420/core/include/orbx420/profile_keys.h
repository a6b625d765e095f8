// The keys a profile record carries, made as the settings page makes them: the WPA pre-shared
// key from a passphrase, WEP keys from a passphrase or from the text typed in the key box, and the
// security fields of a record.
#pragma once

#include "orbx420/profile_record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbx420 {

using Psk = std::array<std::uint8_t, 32>;

// 64 hexadecimal digits are the key itself; any other passphrase gives PBKDF2-HMAC-SHA1 over the
// passphrase with the network name as salt, 4096 rounds, 32 bytes. Nothing for a passphrase of
// 64 or more characters that is not such a key, or a network name longer than 32 characters.
std::optional<Psk> derive_psk(std::string_view passphrase, std::string_view ssid);

enum class WepBits { bits64, bits128 };

// The key box's text checked for the chosen size: 5 or 13 characters as text become the
// hexadecimal digits of their codes, 10 or 26 hexadecimal digits stay. Nothing otherwise.
std::optional<std::string> wep_key_text(std::string_view box, WepBits bits);

// The four key texts a WEP passphrase makes: four 40-bit keys, or one 104-bit key four times.
// Empty texts for an empty passphrase.
std::array<std::string, 4> wep_passphrase_key_texts(std::string_view passphrase, WepBits bits);

// The text of key k of a record: 5 or 13 bytes as upper-case hexadecimal digits, 10 or 26 as the
// text they are (as much of it as the 16-byte key field holds); empty for any other length.
std::string key_text_of(const ProfileRecord& record, int k);

// Security fields of a record, as the settings page builds them.
void set_open(ProfileRecord& record);
// Key texts (empty: no key) decoded into the four keys; 13 bytes for a text longer than 10
// characters, else 5. default_key: 0..3.
void set_wep(ProfileRecord& record, const std::array<std::string, 4>& key_texts, int default_key);
// The passphrase, its length, the pre-shared key and the WPA words. False (and the record's
// security unchanged) when the passphrase has fewer than 8 characters or more than 255.
bool set_wpa(ProfileRecord& record, bool wpa2, std::string_view passphrase);

}  // namespace orbx420
