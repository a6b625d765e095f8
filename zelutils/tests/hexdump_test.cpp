/*
 * Pins down hexDump's layout. Each line holds eight bytes: an eight-digit lower-case hex offset, a
 * colon, the bytes in two-digit hex, then after one blank the bytes as text with '.' for
 * unprintable ones. Full lines end in a newline, while a short last line is padded and has none.
 * An empty block gives empty text, and bytes in the masked range show as "**" in hex and "*" in
 * text.
 */
#include "zelutils/hexdump.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

using namespace zelutils;

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(HexDump, FullLines)
{
    // Each full line is "offset: ", eight "xx " groups, one more blank, and then the eight
    // characters.
    EXPECT_EQ(hexDump(bytes("01234567ABCDEFGH")),
              "00000000: 30 31 32 33 34 35 36 37  01234567\n"
              "00000008: 41 42 43 44 45 46 47 48  ABCDEFGH\n");
}

TEST(HexDump, PartialLastLinePadsToTwentySixColumnsWithoutNewline)
{
    const std::vector<std::uint8_t> data{0x41, 0x00, 0x7f};
    // "41 00 7f " is 9 columns, padded to 25, then one more blank.
    EXPECT_EQ(hexDump(data), "00000000: 41 00 7f " + std::string(16, ' ') + " A..");

    const std::vector<std::uint8_t> seven{'a', 'b', 'c', 'd', 'e', 'f', 0xff};
    EXPECT_EQ(hexDump(seven), "00000000: 61 62 63 64 65 66 ff      abcdef.");
}

TEST(HexDump, FullThenPartial)
{
    // "38 39 " is 6 columns wide, so 19 blanks pad it to 25 before the separating blank.
    EXPECT_EQ(hexDump(bytes("0123456789")),
              "00000000: 30 31 32 33 34 35 36 37  01234567\n"
              "00000008: 38 39 " + std::string(19, ' ') + " 89");
}

TEST(HexDump, NonPrintableBytesAndLowerCaseOffsets)
{
    std::vector<std::uint8_t> data(0x108);
    // iota on bytes wraps after 0xff, so 0x108 bytes make 33 full lines, and the last line, at
    // offset 0x100, repeats 00 to 07.
    std::iota(data.begin(), data.end(), 0);
    const std::string dump = hexDump(data);
    EXPECT_NE(dump.find("00000000: 00 01 02 03 04 05 06 07  ........\n"), std::string::npos);
    EXPECT_NE(dump.find("00000018: 18 19 1a 1b 1c 1d 1e 1f  ........\n"), std::string::npos);
    EXPECT_NE(dump.find("00000078: 78 79 7a 7b 7c 7d 7e 7f  xyz{|}~.\n"), std::string::npos);
    EXPECT_NE(dump.find("000000f8: f8 f9 fa fb fc fd fe ff  ........\n"), std::string::npos);
    EXPECT_TRUE(dump.ends_with("00000100: 00 01 02 03 04 05 06 07  ........\n"));
}

TEST(HexDump, EmptyBlockGivesEmptyText) { EXPECT_EQ(hexDump({}), ""); }

TEST(HexDump, MaskedBytesAreHidden)
{
    // The range {4, 10} hides bytes 4 through 9, "SECRET", and leaves byte 10, '!', visible.
    const std::string dump = hexDump(bytes("key=SECRET!"), {4, 10});
    EXPECT_EQ(dump,
              "00000000: 6b 65 79 3d ** ** ** **  key=****\n"
              "00000008: ** ** 21 " + std::string(16, ' ') + " **!");
    EXPECT_EQ(dump.find("SECRET"), std::string::npos);
    EXPECT_EQ(dump.find("53"), std::string::npos);  // 'S'
}

}  // namespace
