/*
 * Turns a passphrase into key material in three independent ways. A seed folded from its bytes
 * drives a linear congruential generator for four short keys. An MD5 digest of the passphrase
 * repeated to 64 bytes gives one longer key. PBKDF2-HMAC-SHA1 salted with the network name gives a
 * pre-shared key. The first two give nothing for an empty passphrase, and the digest and PBKDF2
 * paths throw when the library call fails.
 */
#include "radioctl/keys.h"

#include "winhost/secret.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

#include <climits>
#include <stdexcept>

namespace radioctl {

std::optional<std::array<WepKey40, 4>> wepKeys40(std::string_view passphrase)
{
    if (passphrase.empty())
        return std::nullopt;
    std::uint32_t seed = 0;
    // Each byte is XORed into byte i % 4 of the seed, so "ab" gives 0x6261.
    for (std::size_t i = 0; i < passphrase.size(); ++i)
        seed ^= static_cast<std::uint32_t>(static_cast<unsigned char>(passphrase[i])) << (8 * (i % 4));
    std::array<WepKey40, 4> keys{};
    for (auto& key : keys) {
        for (auto& byte : key) {
            seed = seed * 214013u + 2531011u;
            byte = static_cast<std::uint8_t>((seed >> 16) & 0xFF);
        }
    }
    return keys;
}

std::optional<WepKey104> wepKey104(std::string_view passphrase)
{
    if (passphrase.empty())
        return std::nullopt;
    unsigned char repeated[64];
    // The passphrase is cycled to fill 64 bytes: "abc" gives abcabc..., and anything past 64 bytes
    // is dropped.
    for (std::size_t i = 0; i < sizeof repeated; ++i)
        repeated[i] = static_cast<unsigned char>(passphrase[i % passphrase.size()]);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const bool ok = EVP_Digest(repeated, sizeof repeated, digest, &digestLength, EVP_md5(), nullptr) == 1 &&
                    digestLength >= 13;
    winhost::wipe(repeated, sizeof repeated);
    if (!ok) {
        winhost::wipe(digest, sizeof digest);
        throw std::runtime_error("MD5 digest failed");
    }
    WepKey104 key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = digest[i];
    winhost::wipe(digest, sizeof digest);
    return key;
}

Psk derivePsk(std::string_view passphrase, std::string_view ssid)
{
    Psk psk{};
    // The OpenSSL call takes int lengths, so longer inputs are refused rather than narrowed.
    if (passphrase.size() > INT_MAX || ssid.size() > INT_MAX)
        throw std::invalid_argument("passphrase or network name too long");
    if (PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                               reinterpret_cast<const unsigned char*>(ssid.data()),
                               static_cast<int>(ssid.size()), 4096, static_cast<int>(psk.size()),
                               psk.data()) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return psk;
}

}  // namespace radioctl
