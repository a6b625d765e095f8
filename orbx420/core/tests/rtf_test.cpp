/*
 * Tests parse_rtf, which turns RTF into paragraphs of formatted runs and, through text(), into
 * UTF-8 plain text. The parameterised cases cover skipped destinations, escapes and Unicode forms,
 * and malformed input that must still give whatever can be read. The other tests check run
 * formatting, colour-table lookup, \plain and very deep nesting.
 */
#include "orbx420/rtf.h"

#include "testing/cases.h"

#include <gtest/gtest.h>

namespace {

using namespace orbx420;

struct TextCase : orbx_testing::NamedCase {
    const char* rtf;
    const char* text;  // the document's text, paragraphs joined with "\n"
};

class RtfText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RtfText, Reads)
{
    EXPECT_EQ(parse_rtf(GetParam().rtf).text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, RtfText,
    ::testing::Values(
        TextCase{{"plain"}, R"({\rtf1\ansi Hello world.})", "Hello world."},
        TextCase{{"paragraphs"}, R"({\rtf1 One\par Two\par Three})", "One\nTwo\nThree"},
        TextCase{{"font_table_skipped"}, R"({\rtf1{\fonttbl{\f0\fswiss Arial;}}\f0 Text})", "Text"},
        TextCase{{"colour_table_skipped"}, R"({\rtf1{\colortbl;\red255\green0\blue0;}Text})", "Text"},
        TextCase{{"starred_destination"}, R"({\rtf1{\*\generator Writer 1.0;}Text})", "Text"},
        TextCase{{"info_skipped"}, R"({\rtf1{\info{\title T}{\author A}}Body})", "Body"},
        TextCase{{"hex_escape_cp1252"}, R"({\rtf1 Caf\'e9 \'80})", "Caf\xc3\xa9 \xe2\x82\xac"},
        TextCase{{"unicode_with_fallback"}, R"({\rtf1 \u8364?uro})", "\xe2\x82\xacuro"},
        TextCase{{"unicode_negative"}, R"({\rtf1 \u-3913?})", "\xef\x82\xb7"},
        TextCase{{"unicode_uc0"}, R"({\rtf1\uc0 \u233 e})", "\xc3\xa9" "e"},
        TextCase{{"unicode_uc2"}, R"({\rtf1\uc2 \u233\'65\'65 x})", "\xc3\xa9 x"},
        TextCase{{"surrogate_pair"}, R"({\rtf1 \u-10179?\u-8704?})", "\xf0\x9f\x98\x80"},
        TextCase{{"lone_surrogate"}, R"({\rtf1 \u-10179?x})", "\xef\xbf\xbdx"},
        TextCase{{"escaped_braces"}, R"({\rtf1 a\{b\}c\\d})", "a{b}c\\d"},
        TextCase{{"tab_and_line"}, R"({\rtf1 a\tab b\line c})", "a\tb\nc"},
        TextCase{{"symbols"}, R"({\rtf1 \emdash\bullet\ldblquote x\rdblquote})",
                 "\xe2\x80\x94\xe2\x80\xa2\xe2\x80\x9cx\xe2\x80\x9d"},
        TextCase{{"newlines_ignored"}, "{\\rtf1 a\r\nb}", "ab"},
        // Malformed input: as much as can be read.
        TextCase{{"unclosed_group"}, R"({\rtf1 {\b open)", "open"},
        TextCase{{"extra_closing"}, R"({\rtf1 a}}} b})", "a b"},
        TextCase{{"dangling_backslash"}, "{\\rtf1 a\\", "a"},
        TextCase{{"short_hex_escape"}, R"({\rtf1 a\'4)", "a"},
        TextCase{{"bad_hex_escape"}, R"({\rtf1 a\'zzb})", "azzb"},
        TextCase{{"huge_parameter"}, R"({\rtf1\fs99999999999999999999 x\u99999999999999?y})", "x\xef\xbf\xbfy"},
        TextCase{{"overlong_word"}, "{\\rtf1 \\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa x}", "x"},
        TextCase{{"not_rtf"}, "plain text", "plain text"},
        TextCase{{"empty"}, "", "" }),
    orbx_testing::CaseName());

TEST(RtfTest, RunsCarryTheirFormatting)
{
    // The colour table's leading ";" makes index 0 an empty entry, so \cf1 is 0,0,255 and \cf2 is
    // 200,16,0. Packed as 0x00BBGGRR, these give 0xFF0000 and 0x0010C8.
    const RtfDocument doc = parse_rtf(
        R"({\rtf1{\colortbl ;\red0\green0\blue255;\red200\green16\blue0;})"
        R"(\fs28\b Title\b0\par Normal {\i italic} \ul under\ulnone  {\cf1 blue} {\cf2\fs16 red small}\par})");
    ASSERT_EQ(doc.paragraphs.size(), 2u);
    const auto& title = doc.paragraphs[0].runs;
    ASSERT_EQ(title.size(), 1u);
    EXPECT_EQ(title[0].text, "Title");
    EXPECT_TRUE(title[0].bold);
    EXPECT_EQ(title[0].half_points, 28);

    const auto& runs = doc.paragraphs[1].runs;
    // Returns the first run whose text matches exactly. Otherwise it records a failure and returns
    // a default run so the remaining checks can go on.
    auto find = [&](const std::string& text) -> const RtfRun& {
        for (const RtfRun& r : runs)
            if (r.text == text)
                return r;
        ADD_FAILURE() << "no run " << text;
        static const RtfRun none;
        return none;
    };
    EXPECT_FALSE(find("Normal ").bold);
    // \fs28, set before the first \par, still applies in the second paragraph because \par does
    // not reset the character format; \fs counts half points.
    EXPECT_EQ(find("Normal ").half_points, 28);
    EXPECT_TRUE(find("italic").italic);
    // The space after the italic group is a run of its own, since the group's end restores
    // non-italic.
    EXPECT_FALSE(find(" ").italic);
    EXPECT_TRUE(find("under").underline);
    const RtfRun& blue = find("blue");
    EXPECT_FALSE(blue.auto_colour);
    EXPECT_EQ(blue.colour, 0xFF0000u);  // 0x00BBGGRR
    const RtfRun& red = find("red small");
    EXPECT_EQ(red.colour, 0x0010C8u);
    EXPECT_EQ(red.half_points, 16);
}

TEST(RtfTest, ColourIndicesOutsideTheTableAreAuto)
{
    // \cf7 is past the table's two entries and \cf0 names its empty first entry, so both runs use
    // the automatic colour.
    const RtfDocument doc = parse_rtf(R"({\rtf1{\colortbl;\red1\green2\blue3;}\cf7 x\cf0 y})");
    ASSERT_EQ(doc.paragraphs.size(), 1u);
    for (const RtfRun& r : doc.paragraphs[0].runs)
        EXPECT_TRUE(r.auto_colour) << r.text;
}

TEST(RtfTest, PlainResetsTheCharacterFormat)
{
    const RtfDocument doc = parse_rtf(R"({\rtf1\b\i\ul\fs40 a\plain b})");
    ASSERT_EQ(doc.paragraphs.at(0).runs.size(), 2u);
    const RtfRun& b = doc.paragraphs[0].runs[1];
    EXPECT_FALSE(b.bold || b.italic || b.underline);
    // After \plain the size is back to 24 half points, along with bold, italic and underline
    // cleared.
    EXPECT_EQ(b.half_points, 24);
}

TEST(RtfTest, DeepNestingNeitherCrashesNorLosesText)
{
    // 100000 nested groups around "deep" check that the parser neither crashes nor drops text at
    // that depth.
    std::string deep = "{\\rtf1 ";
    for (int i = 0; i < 100000; ++i)
        deep += "{\\b ";
    deep += "deep";
    for (int i = 0; i < 100000; ++i)
        deep += "}";
    deep += " end}";
    EXPECT_EQ(parse_rtf(deep).text(), "deep end");
}

}  // namespace
