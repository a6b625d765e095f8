/*
 * Checks how profile records are encoded into stored values and read back. A main value is a
 * header of four signature bytes, a format byte that must be 4 and a last-entry flag byte,
 * followed by the record. An extension value has the same header with a different signature.
 * Parameterised cases list inputs parse_main_value must treat as missing, and separate tests cover
 * the shorter 486-byte value and the 6 to 3000 byte range.
 */
#include "orbx420/profile_value.h"

#include "testing/cases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace orbx420;

ProfileRecord sample()
{
    // Every psk byte differs (0xA0 + i) and two reserved2 bytes are nonzero, so a shifted or cut
    // record shows up in the compares.
    ProfileRecord r = empty_profile();
    set_field(r.profile_name, "Home");
    set_field(r.ssid, "HomeWPA");
    r.flags = 0x41D;
    r.channel = 6;
    for (std::size_t i = 0; i < sizeof r.psk; ++i)
        r.psk[i] = static_cast<std::uint8_t>(0xA0 + i);
    r.reserved2[0] = 0x11;
    r.reserved2[3] = 0x44;
    return r;
}

TEST(ProfileValueTest, AMainValueIs490BytesWithItsHeader)
{
    const auto bytes = main_value(sample(), true);
    ASSERT_EQ(bytes.size(), 490u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "Qorv");
    EXPECT_EQ(bytes[4], 4);
    EXPECT_EQ(bytes[5], 1);
    const ProfileRecord r = sample();
    // The record's bytes follow the six header bytes unchanged.
    EXPECT_EQ(std::memcmp(bytes.data() + 6, &r, sizeof r), 0);
    EXPECT_EQ(main_value(sample(), false)[5], 0);
}

TEST(ProfileValueTest, AnExtensionValueIs130BytesWithItsHeader)
{
    const auto bytes = ext_value(default_extension("Home"), false);
    ASSERT_EQ(bytes.size(), 130u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "Tesk");
    EXPECT_EQ(bytes[4], 4);
    EXPECT_EQ(bytes[5], 0);
    const auto back = parse_ext_value(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(field_text(back->record.profile_name), "Home");
    EXPECT_EQ(back->record.frag_threshold, 2346u);
    EXPECT_EQ(back->record.preamble, 2u);
    EXPECT_FALSE(back->last_entry);
}

TEST(ProfileValueTest, RoundTripKeepsEveryByte)
{
    const auto back = parse_main_value(main_value(sample(), true));
    ASSERT_TRUE(back);
    const ProfileRecord r = sample();
    EXPECT_EQ(std::memcmp(&back->record, &r, sizeof r), 0);
    EXPECT_TRUE(back->last_entry);
}

TEST(ProfileValueTest, TheWizards486ByteValueReadsItsReservedBytesAsZero)
{
    auto bytes = main_value(sample(), false);
    // Cut to kWizardMainValueSize: psk survives, while reserved2 lies beyond the cut and reads as
    // zero.
    bytes.resize(kWizardMainValueSize);
    const auto back = parse_main_value(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(field_text(back->record.ssid), "HomeWPA");
    EXPECT_EQ(back->record.psk[31], 0xA0 + 31);
    for (std::uint8_t b : back->record.reserved2)
        EXPECT_EQ(b, 0);
}

struct BadValue : orbx_testing::NamedCase {
    std::vector<std::uint8_t> bytes;
};

class ProfileValueRejects : public ::testing::TestWithParam<BadValue> {};

TEST_P(ProfileValueRejects, AsMissing)
{
    EXPECT_FALSE(parse_main_value(GetParam().bytes));
}

// A valid main value with one byte replaced; for example, with(4, 3) sets the format byte to 3.
std::vector<std::uint8_t> with(std::size_t at, std::uint8_t byte)
{
    auto bytes = main_value(sample(), false);
    bytes[at] = byte;
    return bytes;
}

// A valid main value padded with zeros up to size bytes.
std::vector<std::uint8_t> longer(std::size_t size)
{
    auto bytes = main_value(sample(), false);
    bytes.resize(size, 0);
    return bytes;
}

// four_bytes has the signature but not all six header bytes. extension_signature is a full
// extension value, refused for its signature. Only format 4 is read, and 3001 is one byte past the
// limit.
INSTANTIATE_TEST_SUITE_P(
    Values, ProfileValueRejects,
    ::testing::Values(BadValue{{"empty"}, {}},
                      BadValue{{"four_bytes"}, {'Q', 'o', 'r', 'v'}},
                      BadValue{{"wrong_signature"}, with(0, 'q')},
                      BadValue{{"extension_signature"}, ext_value(default_extension("x"), false)},
                      BadValue{{"format_3"}, with(4, 3)},
                      BadValue{{"format_5"}, with(4, 5)},
                      BadValue{{"over_3000_bytes"}, longer(3001)}),
    orbx_testing::CaseName());

TEST(ProfileValueTest, ValuesUpTo3000BytesAreRead)
{
    EXPECT_TRUE(parse_main_value(longer(3000)));
    // Only the header: the record is all zero.
    auto header = main_value(sample(), true);
    header.resize(6);
    const auto back = parse_main_value(header);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->last_entry);
    EXPECT_EQ(field_text(back->record.profile_name), "");
}

}  // namespace
