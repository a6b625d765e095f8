/*
 * Expands a handler's format string for one log record. expandFormat scans the format with a small
 * state machine, copies literal text, and passes the text of each "%(…)" directive to
 * expandDirective. expandDirective picks the grammar in the shared table that matches that text
 * whole and formats the matching record or process value. Text values go through formatText and
 * numbers through formatNumber; both parse the conversion with parseConversion and print it with
 * snprintf. The time is passed to strftime instead. Each malformed piece raises logger_error
 * BadFormatString.
 */
#include "logformat.h"

#include "zelutils/errors.h"

#include "winhost/clock.h"

#include <boost/regex.hpp>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace zelutils {

namespace {

// Which record or process value a directive stands for; expandDirective switches on it.
enum class Value { File, Line, Message, Process, Directory, Severity, Thread, Tick, Time };

struct Directive {
    const char* grammar;
    Value value;
    const char* defaultConversion;  // nullptr: the conversion is required
};

// These are the characters a conversion may hold after the directive name and its '-'. The letter
// itself is checked later, so 'n' passes the grammar here but is refused in formatNumber.
constexpr const char* stringTail = "([-+#. 0-9sS]+)";
constexpr const char* numberTail = "([-+#. 0-9cCdiouxXeEfgGnp]+)";

struct CompiledDirective {
    boost::regex grammar;
    Value value;
    const char* defaultConversion;
};

// The table is built on the first call into a function-local static, so the regexes are compiled
// once, and the language makes that construction safe when threads race to the first call. Each
// grammar must match the whole directive text, so "tick" never matches the "t" grammar and "pwd"
// never matches "p". Group 1 is the conversion when one was written. The "pwd" grammar has no
// optional group, so "%(pwd)" matches nothing and is refused.
const std::array<CompiledDirective, 9>& directives()
{
    static const std::array<CompiledDirective, 9> table = [] {
        auto make = [](std::string grammar, Value value, const char* conversion) {
            return CompiledDirective{boost::regex(grammar, boost::regex::perl), value, conversion};
        };
        const std::string s = stringTail;
        const std::string n = numberTail;
        return std::array<CompiledDirective, 9>{{
            make("file(?:-" + s + ")?", Value::File, "s"),
            make("line(?:-" + n + ")?", Value::Line, "d"),
            make("m(?:-" + s + ")?", Value::Message, "s"),
            make("p(?:-" + n + ")?", Value::Process, "08x"),
            make("pwd(?:-" + s + ")", Value::Directory, nullptr),
            make("s(?:-" + s + ")?", Value::Severity, "s"),
            make("d(?:-" + n + ")?", Value::Thread, "08x"),
            make("tick(?:-" + n + ")?", Value::Tick, "08x"),
            make("t(?:-(.+))?", Value::Time, "%H:%M:%S"),
        }};
    }();
    return table;
}

[[noreturn]] void badFormat() { throw logger_error(logger_error::BadFormatString); }

// A printf conversion taken apart: "<flags><width>.<precision>" and its letter; anything after
// the letter is literal text.
struct Conversion {
    std::string modifiers;
    char letter = 0;
    std::string rest;
};

constexpr int maxField = 4096;  // widths and precisions above this are refused

// Example: tail "08x" gives modifiers "08" ('0' is taken as a flag, '8' as the width), letter 'x'
// and an empty rest. Tail "5ss" gives "%5s" plus a literal "s". The letter is not checked here:
// callers decide which letters their value allows.
Conversion parseConversion(std::string_view tail)
{
    Conversion c;
    std::size_t i = 0;
    while (i < tail.size() && std::string_view("-+# 0").find(tail[i]) != std::string_view::npos)
        c.modifiers += tail[i++];
    auto digits = [&] {
        int value = 0;
        while (i < tail.size() && tail[i] >= '0' && tail[i] <= '9') {
            value = value * 10 + (tail[i] - '0');
            // Checking after every digit keeps the int from overflowing: "4096s" is accepted,
            // "4097s" is refused.
            if (value > maxField)
                badFormat();
            c.modifiers += tail[i++];
        }
    };
    digits();
    if (i < tail.size() && tail[i] == '.') {
        c.modifiers += tail[i++];
        digits();
    }
    // A tail with no letter, such as "08" or "5.", is refused.
    if (i == tail.size())
        badFormat();
    c.letter = tail[i++];
    c.rest = tail.substr(i);
    return c;
}

template <typename T>
std::string printfOne(const std::string& format, T value)
{
    // The first call, with a null buffer and size 0, only measures. The text is then printed into
    // a buffer one byte longer to hold snprintf's terminator, and the resize drops that byte.
    const int length = std::snprintf(nullptr, 0, format.c_str(), value);
    if (length < 0)
        throw logger_error(logger_error::FormatFailure);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), value);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::string formatText(std::string_view tail, const std::string& value)
{
    const Conversion c = parseConversion(tail);
    // Width and precision are kept, so "-10s" left-aligns in ten columns and ".3s" keeps three
    // characters. Any letter other than s or S is refused.
    if (c.letter != 's' && c.letter != 'S')
        badFormat();
    // The value is narrow text whichever letter was written.
    return printfOne("%" + c.modifiers + "s", value.c_str()) + c.rest;
}

std::string formatNumber(std::string_view tail, std::uint32_t value)
{
    const Conversion c = parseConversion(tail);
    std::string text;
    // Each letter gets the argument type its printf conversion expects: int for d, i and the
    // character letters, unsigned for o, u, x and X, double for the floating letters, and a
    // pointer for p.
    switch (c.letter) {
    case 'd':
    case 'i':
        text = printfOne("%" + c.modifiers + "d", static_cast<int>(value));
        break;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        text = printfOne("%" + c.modifiers + c.letter, static_cast<unsigned>(value));
        break;
    case 'c':
    case 'C':
        text = printfOne("%" + c.modifiers + "c", static_cast<int>(value));
        break;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        text = printfOne("%" + c.modifiers + c.letter, static_cast<double>(value));
        break;
    case 'p':
        text = printfOne("%" + c.modifiers + "p",
                         reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)));
        break;
    default:  // 'n' writes through its argument: never passed on
        badFormat();
    }
    return text + c.rest;
}

std::string formatTime(const std::string& pattern, const std::tm& time)
{
    // strftime answers 0 both for "no room" and for an empty result: a trailing blank tells
    // them apart.
    const std::string marked = pattern + " ";
    // Buffers of 256, 512 and so on up to 65536 bytes are tried, nine in all. When even the
    // largest cannot hold the text, FormatFailure is raised.
    for (std::size_t size = 256; size <= 65536; size *= 2) {
        std::string text(size, '\0');
        const std::size_t length = std::strftime(text.data(), size, marked.c_str(), &time);
        if (length > 0) {
            // This drops the marker blank: "%H" becomes "%H ", which yields "09 " and is returned
            // as "09". An empty pattern yields " " and returns "".
            text.resize(length - 1);
            return text;
        }
    }
    throw logger_error(logger_error::FormatFailure);
}

std::string currentDirectory()
{
    std::error_code error;
    // The error_code form does not throw; when the directory cannot be read, the directive expands
    // to an empty value.
    auto path = std::filesystem::current_path(error);
    return error ? std::string() : path.string();
}

std::string expandDirective(const std::string& text, const LogRecord& record)
{
    for (const auto& directive : directives()) {
        boost::smatch match;
        if (!boost::regex_match(text, match, directive.grammar))
            continue;
        // With no conversion written, the default applies, so "%(p)" prints like "%(p-08x)" and
        // "%(t)" like "%(t-%H:%M:%S)".
        const std::string tail =
            match[1].matched ? match[1].str() : std::string(directive.defaultConversion);
        switch (directive.value) {
        case Value::File:
            // A record with no file, or with line -1, expands to nothing whatever the conversion.
            return record.file.empty() ? std::string() : formatText(tail, record.file);
        case Value::Line:
            return record.line == -1 ? std::string()
                                     : formatNumber(tail, static_cast<std::uint32_t>(record.line));
        case Value::Message:
            return formatText(tail, record.message);
        case Value::Process:
            return formatNumber(tail, static_cast<std::uint32_t>(getpid()));
        case Value::Directory:
            return formatText(tail, currentDirectory());
        case Value::Severity:
            return formatText(tail, std::string(severityName(record.severity)));
        case Value::Thread:
            return formatNumber(tail, static_cast<std::uint32_t>(gettid()));
        case Value::Tick:
            return formatNumber(tail, winhost::GetTickCount());
        case Value::Time:
            // The time tail is a strftime pattern, not a printf conversion. The time stored in the
            // record is used, not the time of expansion.
            return formatTime(tail, record.time);
        }
    }
    // Text that matches no grammar, such as "%(x)" or "%(m-q)", is refused.
    badFormat();
}

}  // namespace

void prepareFormatExpansion() { directives(); }

// Example: "0x%(d-08x): %(s)" for thread id 0x1a2b at Info gives "0x00001a2b: Info". Directive
// text runs up to the first ')', so a time pattern cannot contain ')' but may contain '%', as in
// "%(t-%Y)".
std::string expandFormat(std::string_view format, const LogRecord& record)
{
    enum class State { Text, Percent, Directive };
    State state = State::Text;
    std::string out;
    std::string directive;
    for (char c : format) {
        switch (state) {
        case State::Text:
            if (c == '%')
                state = State::Percent;
            else
                out += c;
            break;
        case State::Percent:
            if (c == '%') {
                out += '%';
                state = State::Text;
            } else if (c == '(') {
                directive.clear();
                state = State::Directive;
            } else {
                // A '%' followed by any other character, as in "%d", is refused.
                badFormat();
            }
            break;
        case State::Directive:
            if (c == ')') {
                out += expandDirective(directive, record);
                state = State::Text;
            } else {
                directive += c;
            }
            break;
        }
    }
    switch (state) {
    case State::Text:
        break;
    case State::Percent:
        out += '%';
        break;
    case State::Directive:
        // An unclosed "%(" is refused, and the partly built text is discarded.
        badFormat();
    }
    return out;
}

}  // namespace zelutils
