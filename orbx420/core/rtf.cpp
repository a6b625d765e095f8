/*
 * Turns RTF bytes into a document of paragraphs, each a list of text runs with their bold, italic,
 * underline, size and colour. Parser reads the input once, left to right. It keeps a stack of
 * State, one per open brace group, so formatting set inside a group is dropped at its closing
 * brace. Control words change the top State, fill the colour table, or produce characters. Each
 * character goes through byte_text, code_point or unicode, then emit, and finally append, which
 * either extends the last run of the current paragraph or starts a new run when the format
 * differs. A paragraph break moves the current paragraph into the document.
 */
#include "orbx420/rtf.h"

#include "winhost/files.h"
#include "winhost/hex.h"

#include <algorithm>
#include <array>
#include <optional>

namespace orbx420 {

// Compares every format field but not the text. append uses this to decide whether new text can
// join the previous run.
bool RtfRun::same_format(const RtfRun& o) const
{
    return bold == o.bold && italic == o.italic && underline == o.underline &&
           half_points == o.half_points && auto_colour == o.auto_colour && colour == o.colour;
}

std::string RtfParagraph::text() const
{
    std::string out;
    for (const RtfRun& r : runs)
        out += r.text;
    return out;
}

// Paragraphs are joined with '\n' and no newline is added at the end, so a document with no
// paragraphs gives an empty string.
std::string RtfDocument::text() const
{
    std::string out;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i)
            out += '\n';
        out += paragraphs[i].text();
    }
    return out;
}

namespace {

// 24 half points is 12 points. \plain restores this size, and so does \fs when it has no positive
// parameter.
constexpr int kDefaultHalfPoints = 24;
// A control word longer than 32 letters is matched on its first 32 letters only, so it matches
// none of the known words.
constexpr std::size_t kMaxWord = 32;
// Only the first 10 digits of a parameter are accumulated, which keeps the value below 10^10 and
// within long long. Later digits are consumed but ignored: \fs123456789012 gives 1234567890.
constexpr std::size_t kMaxDigits = 10;

// Destinations whose text is not part of the document.
constexpr std::array<std::string_view, 27> kSkipped = {
    "fonttbl", "stylesheet", "info",     "pict",      "header",       "footer",
    "headerl", "headerr",    "headerf",  "footerl",   "footerr",      "footerf",
    "object",  "fldinst",    "themedata", "colorschememapping", "latentstyles", "datastore",
    "listtable", "listoverridetable", "rsidtbl", "generator", "xmlnstbl", "mmathPr",
    "filetbl", "revtbl",     "pgdsctbl"};

// Each '{' pushes a copy of this, and the matching '}' pops it. skip is therefore inherited by
// nested groups and ends when the group that set it closes.
struct State {
    bool bold = false, italic = false, underline = false;
    int half_points = kDefaultHalfPoints;
    int colour_index = 0;
    bool skip = false;
    bool colour_table = false;
    int uc = 1;  // fallback characters after \u
};

// Standard UTF-8 encoding of one code point. For example, 0x2014 becomes E2 80 94.
void append_utf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Parser {
public:
    // The root State is pushed here, and close_group never pops it, so states_ is never empty and
    // state() is always valid.
    explicit Parser(std::string_view in) : in_(in) { states_.emplace_back(); }

    // Raw CR and LF are formatting only and are dropped. After the loop, an unpaired high
    // surrogate becomes U+FFFD. The last paragraph is kept only if it has runs, so a trailing \par
    // adds no empty paragraph at the end.
    RtfDocument run()
    {
        while (pos_ < in_.size()) {
            const char c = in_[pos_++];
            switch (c) {
            case '{':
                open_group();
                break;
            case '}':
                close_group();
                break;
            case '\\':
                control();
                break;
            case '\r':
            case '\n':
                break;
            default:
                byte_text(static_cast<unsigned char>(c));
                break;
            }
        }
        flush_high_surrogate();
        if (!current_.runs.empty())
            doc_.paragraphs.push_back(std::move(current_));
        return std::move(doc_);
    }

private:
    State& state() { return states_.back(); }

    void open_group()
    {
        pending_skip_ = 0;
        if (states_.size() >= static_cast<std::size_t>(kRtfMaxDepth)) {
            ++overflow_;
            return;
        }
        states_.push_back(states_.back());
        states_.back().colour_table = false;
        group_start_ = true;
    }

    // A stray '}' at the root is ignored, because the root State is never popped.
    void close_group()
    {
        pending_skip_ = 0;
        flush_high_surrogate();
        if (overflow_ > 0)
            --overflow_;
        else if (states_.size() > 1)
            states_.pop_back();
    }

    void control()
    {
        // group_start_ stays true only until the first control after a '{'. The captured value
        // tells symbol whether \* opens its group.
        const bool at_group_start = group_start_;
        group_start_ = false;
        // A backslash at the very end of the input is ignored.
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        if (!is_letter(c)) {
            ++pos_;
            symbol(c, at_group_start);
            return;
        }
        // A letter run is a control word. An overlong run is cut for matching, but all of its
        // letters are consumed.
        const std::size_t start = pos_;
        while (pos_ < in_.size() && is_letter(in_[pos_]) && pos_ - start < kMaxWord)
            ++pos_;
        const std::string_view word = in_.substr(start, pos_ - start);
        while (pos_ < in_.size() && is_letter(in_[pos_]))  // an overlong word is skipped whole
            ++pos_;
        std::optional<long long> param;
        bool negative = false;
        // A '-' counts as a sign only when a digit follows it; otherwise it stays in the input as
        // text.
        if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && is_digit(in_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        if (pos_ < in_.size() && is_digit(in_[pos_])) {
            long long value = 0;
            std::size_t digits = 0;
            while (pos_ < in_.size() && is_digit(in_[pos_])) {
                if (digits++ < kMaxDigits)
                    value = value * 10 + (in_[pos_] - '0');
                ++pos_;
            }
            param = negative ? -value : value;
        }
        // One space after the word or its number is a delimiter and is consumed. For "\fs20 x",
        // the word is fs, the parameter is 20, and the text is "x".
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_;
        word_control(word, param, at_group_start);
    }

    void symbol(char c, bool at_group_start)
    {
        switch (c) {
        case '\\':
        case '{':
        case '}':
            byte_text(static_cast<unsigned char>(c));
            return;
        case '\'': {
            // With fewer than two characters left after \', the rest of the input is dropped.
            if (pos_ + 1 >= in_.size()) {
                pos_ = in_.size();  // an escape cut off by the end of the input
                return;
            }
            const int hi = winhost::hex_digit(in_[pos_]);
            const int lo = winhost::hex_digit(in_[pos_ + 1]);
            // If either character is not a hex digit, only the quote is consumed and the
            // characters that follow are read as ordinary input.
            if (hi < 0 || lo < 0)
                return;
            pos_ += 2;
            byte_text(static_cast<unsigned char>(hi << 4 | lo));
            return;
        }
        case '~':
            code_point(0xA0);
            return;
        case '_':
            code_point('-');
            return;
        case '*':
            // \* marks the group as ignorable only as the first control after '{'. The skip flag
            // lives in that group's State and ends at its '}'.
            if (at_group_start)
                state().skip = true;
            return;
        // A backslash directly before a raw line break acts as a paragraph break.
        case '\r':
        case '\n':
            paragraph();
            return;
        default:
            return;  // \- (optional hyphen), \| and the like show nothing
        }
    }

    void word_control(std::string_view w, std::optional<long long> param, bool at_group_start)
    {
        const auto clamp_int = [](long long v, long long lo, long long hi) {
            return static_cast<int>(std::clamp(v, lo, hi));
        };
        // A word with no parameter or a nonzero one turns a toggle on: \b and \b1 set bold, and
        // \b0 clears it.
        const bool on = !param || *param != 0;
        State& s = state();
        // A listed destination hides the rest of its group, including nested groups, with or
        // without \*.
        if (std::find(kSkipped.begin(), kSkipped.end(), w) != kSkipped.end()) {
            s.skip = true;
            return;
        }
        (void)at_group_start;
        // Starts a new colour table. Entries are closed by ';' in byte_text, and -1 marks a
        // component not yet given. skip stops the entry text from reaching the document, and
        // open_group clears colour_table in child groups.
        if (w == "colortbl") {
            s.colour_table = true;
            s.skip = true;
            colours_.clear();
            red_ = green_ = blue_ = -1;
        } else if (s.colour_table && (w == "red" || w == "green" || w == "blue")) {
            // A component is clamped to 0..255, and one with no parameter counts as 0.
            const int v = param ? clamp_int(*param, 0, 255) : 0;
            (w == "red" ? red_ : w == "green" ? green_ : blue_) = v;
        } else if (w == "par" || w == "sect" || w == "page") {
            paragraph();
        } else if (w == "line") {
            code_point('\n');
        } else if (w == "tab") {
            code_point('\t');
        } else if (w == "b") {
            s.bold = on;
        } else if (w == "i") {
            s.italic = on;
        } else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "uldash" || w == "ulth") {
            s.underline = on;
        } else if (w == "ulnone") {
            s.underline = false;
        } else if (w == "fs") {
            // A zero, negative or missing size falls back to 24. Larger sizes are clamped to 3276.
            s.half_points = param && *param > 0 ? clamp_int(*param, 1, 3276) : kDefaultHalfPoints;
        } else if (w == "cf") {
            // Index 0 means the automatic colour: append looks up only indexes above 0.
            s.colour_index = param ? clamp_int(*param, 0, 1 << 16) : 0;
        } else if (w == "plain") {
            s.bold = s.italic = s.underline = false;
            s.half_points = kDefaultHalfPoints;
            s.colour_index = 0;
        } else if (w == "uc") {
            // The fallback count is clamped to 0..16 and defaults to 1 when no parameter is given.
            s.uc = param ? clamp_int(*param, 0, 16) : 1;
        } else if (w == "u" && param) {
            long long v = *param;
            if (v < 0)
                v += 65536;
            unicode(static_cast<std::uint32_t>(std::clamp(v, 0LL, 65535LL)));
            pending_skip_ = s.uc;
        } else if (w == "emdash") {
            code_point(0x2014);
        } else if (w == "endash") {
            code_point(0x2013);
        } else if (w == "bullet") {
            code_point(0x2022);
        } else if (w == "lquote") {
            code_point(0x2018);
        } else if (w == "rquote") {
            code_point(0x2019);
        } else if (w == "ldblquote") {
            code_point(0x201C);
        } else if (w == "rdblquote") {
            code_point(0x201D);
        }
    }

    // A high surrogate is held until the next unit arrives. For example, D83D followed by DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone low surrogate, or a high one followed
    // by anything else, gives U+FFFD.
    void unicode(std::uint32_t unit)
    {
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            flush_high_surrogate();
            high_ = unit;
            return;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (high_) {
                const std::uint32_t cp = 0x10000 + ((*high_ - 0xD800) << 10) + (unit - 0xDC00);
                high_.reset();
                emit(cp);
            } else {
                emit(0xFFFD);
            }
            return;
        }
        flush_high_surrogate();
        emit(unit);
    }

    // Called before any other text, at '}', at a paragraph break and at the end of input, so a
    // held high surrogate never pairs across these points.
    void flush_high_surrogate()
    {
        if (high_) {
            high_.reset();
            emit(0xFFFD);
        }
    }

    // A character of the text stream, in code page 1252 (a \u fallback is dropped).
    void byte_text(unsigned char byte)
    {
        // The fallback count is checked before anything else, so fallback characters are dropped
        // even inside the colour table.
        if (pending_skip_ > 0) {
            --pending_skip_;
            return;
        }
        State& s = state();
        // The colour table is checked before skip because the \colortbl group is itself skipped. A
        // ';' with no components stores an automatic entry. Otherwise red, green and blue are
        // packed as red | green << 8 | blue << 16, with missing components as 0: \red255\blue128;
        // gives 0x8000FF.
        if (s.colour_table && byte == ';') {
            if (red_ < 0 && green_ < 0 && blue_ < 0)
                colours_.push_back(std::nullopt);
            else
                colours_.push_back(static_cast<std::uint32_t>(std::max(red_, 0)) |
                                   static_cast<std::uint32_t>(std::max(green_, 0)) << 8 |
                                   static_cast<std::uint32_t>(std::max(blue_, 0)) << 16);
            red_ = green_ = blue_ = -1;
            return;
        }
        if (s.skip)
            return;
        flush_high_surrogate();
        // ASCII bytes map straight to code points. Higher bytes go through the code-page
        // conversion.
        if (byte < 0x80) {
            emit(byte);
            return;
        }
        const char c = static_cast<char>(byte);
        append(winhost::ansi_to_utf8(std::string_view(&c, 1)));
    }

    void code_point(std::uint32_t cp)
    {
        pending_skip_ = 0;
        if (state().skip)
            return;
        flush_high_surrogate();
        emit(cp);
    }

    // Checks skip itself because unicode and flush_high_surrogate reach here directly.
    void emit(std::uint32_t cp)
    {
        if (state().skip)
            return;
        std::string utf8;
        append_utf8(utf8, cp);
        append(utf8);
    }

    void append(const std::string& utf8)
    {
        const State& s = state();
        RtfRun format;
        format.bold = s.bold;
        format.italic = s.italic;
        format.underline = s.underline;
        format.half_points = s.half_points;
        const std::size_t index = static_cast<std::size_t>(s.colour_index);
        // The colour is set only when the entry exists and is not automatic; otherwise the run
        // keeps RtfRun's default colour fields.
        if (s.colour_index > 0 && index < colours_.size() && colours_[index]) {
            format.auto_colour = false;
            format.colour = *colours_[index];
        }
        // Text in the same format as the last run is appended to that run, so runs in a paragraph
        // alternate in format.
        if (current_.runs.empty() || !current_.runs.back().same_format(format)) {
            format.text = utf8;
            current_.runs.push_back(std::move(format));
        } else {
            current_.runs.back().text += utf8;
        }
    }

    // A break inside a skipped group is ignored. Outside one, the current paragraph is pushed even
    // when empty, so \par\par leaves an empty paragraph.
    void paragraph()
    {
        pending_skip_ = 0;
        if (state().skip)
            return;
        flush_high_surrogate();
        doc_.paragraphs.push_back(std::move(current_));
        current_ = {};
    }

    static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // A view of the caller's bytes, which must stay alive while run() executes.
    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<State> states_;
    // Number of '{' past the depth limit whose '}' has not yet been seen.
    std::size_t overflow_ = 0;
    bool group_start_ = false;
    int pending_skip_ = 0;
    std::optional<std::uint32_t> high_;
    // Index n is the nth ';'-terminated entry, starting at 0. An empty optional means the
    // automatic colour.
    std::vector<std::optional<std::uint32_t>> colours_;
    // -1 means the component was not given in the current colour-table entry.
    int red_ = -1, green_ = -1, blue_ = -1;
    RtfParagraph current_;
    RtfDocument doc_;
};

}  // namespace

// The Parser is a temporary, so the bytes need only stay alive during this call.
RtfDocument parse_rtf(std::string_view bytes)
{
    return Parser(bytes).run();
}

}  // namespace orbx420
