// Key generators of the adapter control library: the two WEP passphrase methods in common use
// and the WPA pre-shared key from a passphrase. The results are secrets: callers keep them out
// of logs and clear them when done.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace radioctl {

using WepKey40 = std::array<std::uint8_t, 5>;
using WepKey104 = std::array<std::uint8_t, 13>;
using Psk = std::array<std::uint8_t, 32>;

// Four 40-bit WEP keys from a passphrase: every character is folded into a 32-bit seed (byte
// i mod 4), which drives a linear congruential sequence whose bits 16..23 make the 20 key bytes
// in order. Nothing for an empty passphrase.
std::optional<std::array<WepKey40, 4>> wepKeys40(std::string_view passphrase);

// One 104-bit WEP key: the first 13 bytes of the MD5 digest of the passphrase repeated to 64
// bytes. Nothing for an empty passphrase.
std::optional<WepKey104> wepKey104(std::string_view passphrase);

// The WPA/WPA2 pre-shared key: PBKDF2-HMAC-SHA1 over the passphrase with the network name as
// salt, 4096 iterations, 32 bytes. Throws std::runtime_error when the crypto library fails.
Psk derivePsk(std::string_view passphrase, std::string_view ssid);

}  // namespace radioctl
