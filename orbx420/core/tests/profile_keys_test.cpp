/*
 * Checks the key helpers. These are WPA pre-shared key derivation, tested against the published
 * vector and OpenSSL's PBKDF2, and the rules for WEP key text typed into a box. Also covered are
 * storing WEP and WPA settings in a ProfileRecord and reading them back, and the
 * passphrase-generated WEP keys against hand-worked vectors. Parameterized tables name their rows
 * through orbx_testing::CaseName, so a failure reports the case.
 */
#include "orbx420/profile_keys.h"

#include "testing/cases.h"
#include "winhost/hex.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <array>
#include <cstring>

namespace {

using namespace orbx420;

// Expectations in this file are lowercase hex strings of the 32-byte key.
std::string hex(const Psk& psk)
{
    return winhost::hex_text(psk, false);
}

TEST(ProfileKeysTest, PskOfTheStandardTestVector)
{
    // IEEE 802.11i, annex H.4: passphrase "password", SSID "IEEE".
    const auto psk = derive_psk("password", "IEEE");
    ASSERT_TRUE(psk);
    EXPECT_EQ(hex(*psk), "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e");
}

TEST(ProfileKeysTest, PskMatchesOpenSslForOtherInputs)
{
    const std::string passphrase = "clear beacon office", ssid = "OfficeWPA2";
    Psk expected{};
    // The reference is PBKDF2-HMAC-SHA1 over the passphrase with the SSID as salt, 4096 rounds and
    // 32 bytes out; derive_psk must match it byte for byte.
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                                     reinterpret_cast<const unsigned char*>(ssid.data()),
                                     static_cast<int>(ssid.size()), 4096, 32, expected.data()),
              1);
    EXPECT_EQ(derive_psk(passphrase, ssid), expected);
}

TEST(ProfileKeysTest, SixtyFourHexDigitsAreTheKeyItself)
{
    // A mixed-case 64-digit hex string is taken as the key itself rather than as a passphrase, so
    // the SSID plays no part.
    const std::string key = "00112233445566778899AaBbCcDdEeFf00112233445566778899aabbccddeeff";
    const auto psk = derive_psk(key, "any");
    ASSERT_TRUE(psk);
    EXPECT_EQ(hex(*psk), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
}

TEST(ProfileKeysTest, DerivationRefusals)
{
    // A 64-character input must be all hex, 65 characters are refused, and an SSID over 32 bytes
    // is refused. 63 characters with a 32-byte SSID pass.
    EXPECT_FALSE(derive_psk(std::string(63, 'g') + "h", "ssid")) << "64 characters, not hexadecimal";
    EXPECT_FALSE(derive_psk(std::string(65, 'a'), "ssid"));
    EXPECT_FALSE(derive_psk("good passphrase", std::string(33, 's')));
    EXPECT_TRUE(derive_psk(std::string(63, 'a'), std::string(32, 's')));
}

struct WepCase : orbx_testing::NamedCase {
    const char* box;
    WepBits bits;
    const char* expected;  // null: refused
};

class WepKeyText : public ::testing::TestWithParam<WepCase> {};

TEST_P(WepKeyText, Rules)
{
    const WepCase& c = GetParam();
    const auto text = wep_key_text(c.box, c.bits);
    if (!c.expected) {
        EXPECT_FALSE(text) << *text;
        return;
    }
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.expected);
}

// 64-bit accepts 5 characters, sent as their ASCII codes in uppercase hex ("12345" gives
// "3132333435"), or 10 hex digits kept as typed. 128-bit accepts 13 characters or 26 hex digits.
// Any other length, a non-hex digit at a hex length, or an empty box is refused.
INSTANTIATE_TEST_SUITE_P(
    Keys, WepKeyText,
    ::testing::Values(WepCase{{"empty_64"}, "", WepBits::bits64, nullptr},
                      WepCase{{"empty_128"}, "", WepBits::bits128, nullptr},
                      WepCase{{"five_chars_64"}, "12345", WepBits::bits64, "3132333435"},
                      WepCase{{"five_chars_128"}, "12345", WepBits::bits128, nullptr},
                      WepCase{{"ten_hex_64"}, "1a2B3c4D5e", WepBits::bits64, "1a2B3c4D5e"},
                      WepCase{{"ten_beyond_f"}, "1a2b3c4d5g", WepBits::bits64, nullptr},
                      WepCase{{"ten_hex_128"}, "1a2b3c4d5e", WepBits::bits128, nullptr},
                      WepCase{{"thirteen_64"}, "abcdefghijklm", WepBits::bits64, nullptr},
                      WepCase{{"thirteen_128"}, "abcdefghijklm", WepBits::bits128,
                              "6162636465666768696A6B6C6D"},
                      WepCase{{"twentysix_hex"}, "00112233445566778899aabbcc", WepBits::bits128,
                              "00112233445566778899aabbcc"},
                      WepCase{{"twentysix_not_hex"}, "00112233445566778899aabbcx", WepBits::bits128, nullptr},
                      WepCase{{"eleven"}, "12345678901", WepBits::bits64, nullptr}),
    orbx_testing::CaseName());

TEST(ProfileKeysTest, WepKeysIntoTheRecordAndBack)
{
    ProfileRecord r = empty_profile();
    // Hex texts are stored as bytes, 10 digits into 5 and 26 into 13, and the record is marked as
    // WEP with default index 2.
    set_wep(r, {"", "1A2B3C4D5E", "00112233445566778899AABBCC", ""}, 2);
    EXPECT_EQ(r.flags & profile_flags::security_bits, profile_flags::wep_pattern);
    EXPECT_EQ(security_of(r), Security::wep);
    EXPECT_EQ(r.key_length[0], 0);
    EXPECT_EQ(r.key_length[1], 5);
    EXPECT_EQ(r.key_length[2], 13);
    EXPECT_EQ(r.default_key_index, 2);
    EXPECT_EQ(key_text_of(r, 1), "1A2B3C4D5E");
    EXPECT_EQ(key_text_of(r, 2), "00112233445566778899AABBCC");
    EXPECT_EQ(key_text_of(r, 0), "");
    // A key kept as text (as another program may write it) reads as that text.
    r.key_length[3] = 10;
    std::memcpy(r.key[3], "0a0b0c0d0e", 10);
    EXPECT_EQ(key_text_of(r, 3), "0a0b0c0d0e");
    // A stored length past the field's 16 bytes is read only up to 16.
    r.key_length[3] = 26;
    EXPECT_EQ(key_text_of(r, 3).size(), 16u) << "no more than the field holds";
}

// Keys worked out by hand from the two generators: the 40-bit keys fold the passphrase into a
// 32-bit seed (byte i % 4) and take bits 16..23 of x = x * 0x343FD + 0x269EC3, five bytes a key;
// the 104-bit key is the first 13 bytes of MD5 over the passphrase repeated to 64 bytes.
struct PassphraseCase : orbx_testing::NamedCase {
    const char* passphrase;
    std::array<const char*, 4> keys40;
    const char* key104;
};

class PassphraseKeyTexts : public ::testing::TestWithParam<PassphraseCase> {};

TEST_P(PassphraseKeyTexts, KnownVectors)
{
    const PassphraseCase& c = GetParam();
    const auto k64 = wep_passphrase_key_texts(c.passphrase, WepBits::bits64);
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(k64[k], c.keys40[k]) << "key " << k;
    // The same 13-byte key text is expected in all four 128-bit slots.
    const auto k128 = wep_passphrase_key_texts(c.passphrase, WepBits::bits128);
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(k128[k], c.key104) << "key " << k << ": one key in every slot";
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, PassphraseKeyTexts,
    ::testing::Values(
        PassphraseCase{{"four_characters"}, "orbx",
                       {"B15EF7FF62", "F66B2989CA", "5871CCF92A", "1E9F31A967"},
                       "BE1C34037F3076A5A141BE9B3E"},
        PassphraseCase{{"six_characters_fold"}, "secret",
                       {"C93CA31ECA", "DC1124096F", "AF8C5062BF", "DD15219276"},
                       "1C064922046D6517DFEF3B7EF3"},
        // Characters 4 apart fold into one seed byte: swapping them keeps the 40-bit keys.
        PassphraseCase{{"eight_characters"}, "abcdefgh",
                       {"37DD5A0741", "BFF1CBA1E2", "026897D4F4", "7AE69BC4DD"},
                       "6603AE3536DB4D48779B5A7AA9"},
        PassphraseCase{{"eight_swapped"}, "ebcdafgh",
                       {"37DD5A0741", "BFF1CBA1E2", "026897D4F4", "7AE69BC4DD"},
                       "CCA964041CB07525616441BD08"}),
    orbx_testing::CaseName());

TEST(ProfileKeysTest, AnEmptyPassphraseMakesNoKeys)
{
    // An empty passphrase yields four empty texts at either size, not keys from an empty seed.
    for (WepBits bits : {WepBits::bits64, WepBits::bits128})
        for (const std::string& t : wep_passphrase_key_texts("", bits))
            EXPECT_EQ(t, "");
}

TEST(ProfileKeysTest, WpaFields)
{
    ProfileRecord r = empty_profile();
    set_field(r.ssid, "IEEE");
    // Seven characters are refused and leave the record without security.
    EXPECT_FALSE(set_wpa(r, true, "7 chars"));
    EXPECT_EQ(security_of(r), Security::none);
    ASSERT_TRUE(set_wpa(r, true, "password"));
    EXPECT_EQ(r.flags & profile_flags::security_bits, profile_flags::wpa2_psk_pattern);
    EXPECT_EQ(security_of(r), Security::wpa2_psk);
    EXPECT_EQ(field_text(r.passphrase), "password");
    EXPECT_EQ(r.passphrase_length, 8u);
    // 0xf4 is the first byte of the standard vector above, which uses the same "password"/"IEEE"
    // pair, so set_wpa derives and stores the key.
    EXPECT_EQ(r.psk[0], 0xf4);
    EXPECT_EQ(r.wpa_params[0], 2u);
    EXPECT_EQ(r.wpa_params[3], 64u);
    ASSERT_TRUE(set_wpa(r, false, "password"));
    EXPECT_EQ(r.flags & profile_flags::security_bits, profile_flags::wpa_psk_pattern);
    EXPECT_EQ(r.wpa_params[3], 2u);
    // set_open clears every security bit.
    set_open(r);
    EXPECT_EQ(r.flags & profile_flags::security_bits, 0u);
}

}  // namespace
