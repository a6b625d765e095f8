// The pieces of orbxctl's output and argument reading that the machine never exercises: names
// from the air with control bytes, the security names, the hexadecimal dump, number parsing.
#include "cli.h"
#include "output.h"

#include <gtest/gtest.h>

namespace {

using namespace orbxctl;

// printable keeps valid UTF-8 but writes each control byte, C1 control, invalid, cut, overlong or
// surrogate byte as backslash, x and two uppercase hex digits. It also doubles a backslash, so an
// escaped name cannot be confused with a raw one.
TEST(OrbxctlOutputTest, NamesFromTheAirCannotReachTheTerminalRaw)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"CoffeeHouse", "CoffeeHouse"},
        {"Caf\xC3\xA9 Nord", "Caf\xC3\xA9 Nord"},                 // UTF-8 stays
        {"\x1B[2J\x1B]0;pwned\x07", "\\x1B[2J\\x1B]0;pwned\\x07"},  // escape sequences do not
        {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
        {"\xC2\x9B" "31m", "\\xC2\\x9B31m"},                      // C1 control (CSI) as UTF-8
        {"\x9B" "31m", "\\x9B31m"},                               // and as a lone byte
        {"\xC3", "\\xC3"},                                        // cut sequence
        {"\xC0\xAF", "\\xC0\\xAF"},                               // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                      // surrogate
        {"back\\slash", "back\\\\slash"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7F", "\\x7F"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(printable(c.in), c.out) << c.out;
    // Index 32 holds the terminator, so passing 32 checks that field_text stops at the length and
    // needs no terminator. The next check shows it also stops at the first zero byte.
    const char field[33] = "0123456789012345678901234567890X";  // no terminator inside 32
    EXPECT_EQ(field_text(field, 32), "0123456789012345678901234567890X");
    EXPECT_EQ(field_text("ab\0cd", 32), "ab");
}

TEST(OrbxctlOutputTest, SecurityNamesFollowTheCodes)
{
    EXPECT_EQ(offered_security(0, 0), "open");
    EXPECT_EQ(offered_security(1, 0), "WEP");
    EXPECT_EQ(offered_security(1, 0x02), "WPA");
    EXPECT_EQ(offered_security(1, 0x40), "WPA2");
    EXPECT_EQ(offered_security(1, 0x42), "WPA/WPA2");
    EXPECT_EQ(offered_security(1, 0x10), "WPA2");  // an RSN element with a WEP-40 group
    EXPECT_EQ(link_security(1, 0), "none");
    EXPECT_EQ(link_security(0, 2), "WEP");
    EXPECT_EQ(link_security(0, 1), "WEP (shared key)");
    EXPECT_EQ(link_security(4, 4), "WPA-PSK (TKIP)");
    EXPECT_EQ(link_security(7, 7), "WPA2-PSK (AES)");
    EXPECT_EQ(link_security(6, 5), "WPA-None (AES)");
    // A pair of codes with no name comes back with both numbers spelled out.
    EXPECT_EQ(link_security(-1, -1), "unknown (encryption status -1, authentication mode -1)");
    EXPECT_EQ(band_name(1), "802.11b");
    EXPECT_EQ(band_name(6), "other");
    EXPECT_EQ(band_name(99), "other");
    EXPECT_EQ(mode_name(0), "ad hoc");
    EXPECT_EQ(mode_name(7), "unknown");
    EXPECT_EQ(zelapi_result_text(9), "Bad buffer length.");
    // Code 9 has its own text, while 4 and -3 fall back to the generic one.
    EXPECT_EQ(zelapi_result_text(4), "zelapi internal error");
    EXPECT_EQ(zelapi_result_text(-3), "zelapi internal error");
}

// Eighteen bytes starting at 0x3E give a full row at offset 0000 and two bytes at 0010. The
// fourteen missing bytes are padded with three spaces each, so the text column lines up.
TEST(OrbxctlOutputTest, HexDumpShowsOffsetsBytesAndText)
{
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 18; ++i)
        bytes.push_back(static_cast<std::uint8_t>(0x3E + i));
    EXPECT_EQ(hex_dump(bytes),
              "0000  3E 3F 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D  |>?@ABCDEFGHIJKLM|\n"
              "0010  4E 4F" + std::string(14 * 3, ' ') + "  |NO|\n");
    EXPECT_EQ(hex_dump({}), "");
}

TEST(OrbxctlArgumentsTest, NumbersAndBytesAreReadStrictly)
{
    // Hex with 0x or 0X and decimal are both accepted, up to 32 bits. 16843010 = 0x01010102.
    // Signs, spaces, empty digits and values above 0xFFFFFFFF throw.
    EXPECT_EQ(parse_oid("0x0D010102"), 0x0D010102u);
    EXPECT_EQ(parse_oid("0XFFFFFFFF"), 0xFFFFFFFFu);
    EXPECT_EQ(parse_oid("16843010"), 0x01010102u);
    for (const char* bad : {"", "0x", "0x100000000", "4294967296", "12ab", "-1", "0x-1", " 1"})
        EXPECT_THROW(parse_oid(bad), UsageError) << bad;

    // The result is in milliseconds, with digits past the third decimal dropped: 1.2345 becomes
    // 1234. The second argument is an inclusive limit, so 60 passes and 60.001 throws.
    EXPECT_EQ(parse_seconds("3", 60, "w"), 3000);
    EXPECT_EQ(parse_seconds("0.5", 60, "w"), 500);
    EXPECT_EQ(parse_seconds("1.2345", 60, "w"), 1234);
    EXPECT_EQ(parse_seconds("60", 60, "w"), 60000);
    for (const char* bad : {"", ".5", "1.", "-1", "1e3", "60.001", "9999999", "abc"})
        EXPECT_THROW(parse_seconds(bad, 60, "w"), UsageError) << bad;

    // The range is inclusive and decimal only, so 4, -1 and 0x1 all throw.
    EXPECT_EQ(parse_integer("3", 0, 3, "n"), 3);
    for (const char* bad : {"4", "-1", "", "1x", "0x1"})
        EXPECT_THROW(parse_integer(bad, 0, 3, "n"), UsageError) << bad;

    // Each byte is two hex digits of either case, separated by colon, dash or space. A lone digit
    // or a 0x prefix throws, and an empty string gives no bytes.
    EXPECT_EQ(parse_hex_bytes("0a:1B-2c 3D", "h"), (std::vector<std::uint8_t>{0x0A, 0x1B, 0x2C, 0x3D}));
    EXPECT_TRUE(parse_hex_bytes("", "h").empty());
    for (const char* bad : {"a", "0:a", "zz", "0x12"})
        EXPECT_THROW(parse_hex_bytes(bad, "h"), UsageError) << bad;
}

TEST(OrbxctlArgumentsTest, OptionsTakeValuesInBothFormsAndDashDashEndsThem)
{
    // --wait takes a value, either as the next argument or joined with '='. After "--", everything
    // is an operand, including "--wait=5" and a lone "-".
    const OptionSpec specs[] = {{"--json"}, {"--wait", true}};
    const std::vector<std::string_view> args = {"--wait", "2", "a", "--json", "--", "--wait=5", "-"};
    const ParsedArgs parsed(args, specs);
    EXPECT_TRUE(parsed.has("--json"));
    EXPECT_EQ(parsed.value("--wait"), "2");
    EXPECT_EQ(parsed.operands(), (std::vector<std::string_view>{"a", "--wait=5", "-"}));
    const std::vector<std::string_view> joined = {"--wait=7"};
    EXPECT_EQ(ParsedArgs(joined, specs).value("--wait"), "7");
    // The two-argument value returns its default when the option is absent.
    EXPECT_EQ(ParsedArgs(joined, specs).value("--json", "none"), "none");
    // wants_help finds -h among operands but ignores help options after "--".
    EXPECT_TRUE(wants_help(std::vector<std::string_view>{"x", "-h"}));
    EXPECT_FALSE(wants_help(std::vector<std::string_view>{"--", "--help"}));
}

}  // namespace
