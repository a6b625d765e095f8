// A small reader of rich text (RTF), enough for the pages' help files: paragraphs of runs with
// bold, italic, underline, font size and colour; \'hh (code page 1252) and \u escapes. Fonts,
// style sheets, pictures and other destinations are skipped. Pure and total: any bytes give a
// document, malformed input as much of it as can be read; it never reads outside the input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbx420 {

struct RtfRun {
    std::string text;  // UTF-8; "\t" for a tab, "\n" for a line break inside the paragraph
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int half_points = 24;       // font size in half points (\fs): 24 is 12 pt
    bool auto_colour = true;    // no \cf, or \cf0
    std::uint32_t colour = 0;   // 0x00BBGGRR when not auto

    bool same_format(const RtfRun& other) const;
};

struct RtfParagraph {
    std::vector<RtfRun> runs;
    std::string text() const;  // the runs' text joined
};

struct RtfDocument {
    std::vector<RtfParagraph> paragraphs;
    std::string text() const;  // paragraphs joined with "\n"
};

// Groups nested deeper than this are read as if flat (their formatting is not kept apart).
inline constexpr int kRtfMaxDepth = 200;

RtfDocument parse_rtf(std::string_view bytes);

}  // namespace orbx420
