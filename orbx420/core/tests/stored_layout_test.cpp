// The utility's stored profile values byte by byte: each field read from the raw registry value at
// the offset the stored format gives it, not through the reader that pairs with the writer.
#include "core_fixture.h"
#include "orbx420/profile_keys.h"
#include "orbx420/profile_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace orbx420;
using orbx420_test::CoreTest;

// Reads little-endian, so the bytes 19 04 00 00 give 0x419; at() throws if the field runs past the
// value's end, so a short value fails the test.
std::uint32_t u32_at(const std::vector<std::uint8_t>& v, std::size_t at)
{
    return std::uint32_t(v.at(at)) | std::uint32_t(v.at(at + 1)) << 8 |
           std::uint32_t(v.at(at + 2)) << 16 | std::uint32_t(v.at(at + 3)) << 24;
}

std::uint16_t u16_at(const std::vector<std::uint8_t>& v, std::size_t at)
{
    // The bytes are promoted to int for the shift and narrowed back to 16 bits.
    return static_cast<std::uint16_t>(v.at(at) | v.at(at + 1) << 8);
}

std::string text_at(const std::vector<std::uint8_t>& v, std::size_t at, std::size_t width)
{
    std::string s;
    // Stops at the first zero byte, or after width bytes when the field is full and has no
    // terminator.
    for (std::size_t i = at; i < at + width && v.at(i) != 0; ++i)
        s.push_back(static_cast<char>(v[i]));
    return s;
}

std::vector<std::uint8_t> bytes_at(const std::vector<std::uint8_t>& v, std::size_t at, std::size_t n)
{
    // Copies n bytes starting at at.
    return {v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + n)};
}

class StoredLayoutTest : public CoreTest {};

TEST_F(StoredLayoutTest, ProfileValuesCarryEachFieldAtItsOffset)
{
    const Language texts = language("T");
    ProfileStore store(texts);
    // Entries 1 and 2 are replaced; with count 3, entry 2 is the last, as byte 5 of each value
    // shows.
    ProfileTable table = store.load_table();

    ProfileRecord wep = empty_profile();
    set_field(wep.profile_name, "Cafe");
    set_field(wep.ssid, "CafeNet");
    wep.flags = profile_flags::infrastructure | profile_flags::from_settings;
    // Slot 0 takes 10 hex digits, which is 5 bytes, and slot 2 takes 26, which is 13; the last
    // argument, 2, becomes the transmit key.
    set_wep(wep, {"0102030405", "", "A0A1A2A3A4A5A6A7A8A9AAABAC", ""}, 2);
    wep.channel = 3;
    ProfileRecord wpa2 = empty_profile();
    set_field(wpa2.profile_name, "Home");
    set_field(wpa2.ssid, "IEEE");
    wpa2.flags = profile_flags::infrastructure | profile_flags::from_settings;
    ASSERT_TRUE(set_wpa(wpa2, true, "password"));
    ProfileExtRecord ext = default_extension("Home");
    ext.frag_threshold = 1500;
    ext.rts_threshold = 500;
    ext.tx_rate = 22;
    ext.preamble = 1;
    ext.wep_manual = 1;
    set_field(ext.wep_passphrase, "wep phrase");
    ext.wep_passphrase_length = 10;
    table.profiles[1] = wep;
    table.extensions[1] = default_extension("Cafe");
    table.profiles[2] = wpa2;
    table.extensions[2] = ext;
    table.count = 3;
    ASSERT_TRUE(store.save_table(table));

    const auto cafe = orbx420_test::raw_product_value("Profile1");
    // The profile value is 490 bytes: its last field, the reserved word, runs from 486 to 489.
    ASSERT_EQ(cafe.size(), 490u);
    // A four-character tag, then 4 at byte 4 and the last-entry flag at byte 5.
    EXPECT_EQ(text_at(cafe, 0, 4), "Qorv");
    EXPECT_EQ(cafe[4], 4);
    EXPECT_EQ(cafe[5], 0) << "not the last entry";
    EXPECT_EQ(text_at(cafe, 6, 50), "Cafe");
    EXPECT_EQ(text_at(cafe, 56, 33), "CafeNet");
    EXPECT_EQ(u32_at(cafe, 98), 0x419u) << "WEP, infrastructure, from the settings page";
    EXPECT_EQ(u16_at(cafe, 102), 3);
    EXPECT_EQ(u16_at(cafe, 104), 2) << "the transmit key";
    // Four 16-bit key lengths fill 106 to 113, then 16-byte key slots start at 114, which puts
    // slot 2 at 146.
    for (const auto& [slot, length] : {std::pair{0, 5}, {1, 0}, {2, 13}, {3, 0}})
        EXPECT_EQ(u16_at(cafe, 106 + 2 * std::size_t(slot)), length) << "key length " << slot;
    EXPECT_EQ(bytes_at(cafe, 114, 16),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes_at(cafe, 114 + 32, 16),
              (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                                         0xA9, 0xAA, 0xAB, 0xAC, 0, 0, 0}));

    const auto home = orbx420_test::raw_product_value("Profile2");
    ASSERT_EQ(home.size(), 490u);
    EXPECT_EQ(home[5], 1) << "the last entry";
    EXPECT_EQ(text_at(home, 56, 33), "IEEE");
    EXPECT_EQ(u32_at(home, 98), 0xC1Fu) << "WPA2-PSK, infrastructure, from the settings page";
    // Four 32-bit WPA words fill 178 to 193, followed by the 256-byte passphrase from 194, its
    // length 8 at 450 and 32 derived bytes from 454 to 485.
    for (const auto& [word, expected] : {std::pair{0, 2u}, {1, 4u}, {2, 4u}, {3, 64u}})
        EXPECT_EQ(u32_at(home, 178 + 4 * std::size_t(word)), expected) << "WPA word " << word;
    EXPECT_EQ(text_at(home, 194, 256), "password");
    EXPECT_EQ(u32_at(home, 450), 8u);
    // PBKDF2 of "password" over "IEEE": the 802.11i test vector.
    EXPECT_EQ(bytes_at(home, 454, 32),
              (std::vector<std::uint8_t>{0xf4, 0x2c, 0x6f, 0xc5, 0x2d, 0xf0, 0xeb, 0xef,
                                         0x9e, 0xbb, 0x4b, 0x90, 0xb3, 0x8a, 0x5f, 0x90,
                                         0x2e, 0x83, 0xfe, 0x1b, 0x13, 0x5a, 0x70, 0xe2,
                                         0x3a, 0xed, 0x76, 0x2e, 0x97, 0x10, 0xa1, 0x2e}));
    EXPECT_EQ(u32_at(home, 486), 0u) << "reserved";

    const auto options = orbx420_test::raw_product_value("ProfileExt2");
    // The extension value is 130 bytes; its last field, the 32-bit passphrase length at 126, ends
    // there.
    ASSERT_EQ(options.size(), 130u);
    EXPECT_EQ(text_at(options, 0, 4), "Tesk");
    EXPECT_EQ(options[4], 4);
    EXPECT_EQ(options[5], 1);
    EXPECT_EQ(text_at(options, 6, 50), "Home");
    EXPECT_EQ(u16_at(options, 56), 0) << "ad hoc mode";
    EXPECT_EQ(u32_at(options, 58), 1500u) << "fragmentation threshold";
    // Four one-byte rate modes fill 62 to 65. The test sets none of them, so all four come from
    // default_extension.
    EXPECT_EQ(bytes_at(options, 62, 4), (std::vector<std::uint8_t>{1, 1, 1, 1})) << "rate modes";
    EXPECT_EQ(u32_at(options, 66), 0u) << "transmit power";
    EXPECT_EQ(u32_at(options, 70), 1u) << "preamble";
    EXPECT_EQ(u32_at(options, 74), 22u) << "transmit rate";
    EXPECT_EQ(u32_at(options, 78), 500u) << "RTS threshold";
    EXPECT_EQ(u32_at(options, 82), 0u) << "density";
    EXPECT_EQ(options[86], 1) << "keys entered by hand";
    // The passphrase text is 33 bytes wide, from 87 to 119.
    EXPECT_EQ(text_at(options, 87, 33), "wep phrase");
    EXPECT_EQ(u32_at(options, 126), 10u);
}

}  // namespace
