/*
 * Turns orbxctl's command-line text into checked values, and turns a caught signal into an
 * ordinary error. ParsedArgs walks the arguments once and sorts each one into an option value or
 * an operand, checked against a table of OptionSpec. The parse_ helpers turn single strings into
 * bounded numbers or bytes, and each throws UsageError quoting the text it refused.
 * catch_interruptions installs handlers that only set a flag, and check_interrupted, called by
 * waiting code, turns that flag into a Failure so that cleanup runs through normal unwinding.
 */
#include "cli.h"

#include "winhost/hex.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <iostream>

namespace orbxctl {

namespace {

// Adds no escaping; the quotes show exactly where the refused text begins and ends, even when it
// is empty.
std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// A signal handler may only write a volatile sig_atomic_t with a defined result; nothing in this
// file clears the flag once it is set.
volatile sig_atomic_t interrupted = 0;

// Has C linkage, as sigaction expects, and only sets the flag.
extern "C" void mark_interrupted(int)
{
    interrupted = 1;
}

}  // namespace

void catch_interruptions()
{
    // Value-initialised, so sa_flags is zero and SA_RESTART is unset: a blocking call that a
    // signal interrupts may fail with EINTR instead of resuming.
    struct sigaction action {};
    action.sa_handler = mark_interrupted;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal_number, &action, nullptr);
}

void check_interrupted()
{
    // Throwing here rather than in the handler lets destructors up the stack, such as Session's,
    // run as usual.
    if (interrupted)
        throw Failure("interrupted");
}

ParsedArgs::ParsedArgs(Args args, std::span<const OptionSpec> specs)
{
    // Once "--" is seen, every later argument becomes an operand, even "-x" or another "--".
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A lone "-" is shorter than two characters and so is an operand, which lets
        // secret_operand receive it.
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            operands_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        // "--wait=5" splits into the name "--wait" and the value "5"; without '=', equals is npos
        // and the whole argument is the name.
        const auto equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const auto spec = std::find_if(specs.begin(), specs.end(),
                                       [&](const OptionSpec& s) { return s.name == name; });
        if (spec == specs.end())
            throw UsageError("unknown option " + quoted(name));
        if (!spec->takes_value) {
            if (equals != std::string_view::npos)
                throw UsageError(std::string(name) + " takes no value");
            // A flag stores an empty value, since has() only tests presence; when an option is
            // repeated, the last value wins.
            values_[name] = {};
            continue;
        }
        // The value after '=' may be empty: "--wait=" stores "", and parse_seconds later refuses
        // it.
        if (equals != std::string_view::npos) {
            values_[name] = arg.substr(equals + 1);
        } else {
            if (i + 1 >= args.size())
                throw UsageError(std::string(name) + " needs a value");
            // Takes the next argument whatever it is, so "--save --json" stores "--json" as the
            // value of --save.
            values_[name] = args[++i];
        }
    }
}

std::string_view ParsedArgs::value(std::string_view option, std::string_view fallback) const
{
    const auto it = values_.find(option);
    return it == values_.end() ? fallback : it->second;
}

void ParsedArgs::expect_operands(std::size_t min, std::size_t max) const
{
    // With min 1 and max 1, operands {"a", "b"} fail naming "b", the first surplus operand at
    // index max.
    if (operands_.size() < min)
        throw UsageError("missing arguments");
    if (operands_.size() > max)
        throw UsageError("unexpected argument " + quoted(operands_[max]));
}

long long parse_integer(std::string_view text, long long min, long long max, std::string_view what)
{
    long long value = 0;
    // from_chars stops at the first character it cannot use, so the end check refuses "12x" and a
    // leading '+'; overflow shows up in error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min ||
        value > max)
        throw UsageError(std::string(what) + " must be a whole number from " +
                         std::to_string(min) + " to " + std::to_string(max) + ", not " +
                         quoted(text));
    return value;
}

std::uint32_t parse_oid(std::string_view text)
{
    std::uint64_t value = 0;
    int base = 10;
    std::string_view digits = text;
    // The prefix switches to base 16 only when at least one digit follows it: "0x" alone stays
    // decimal and fails at the 'x'.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Parsed into 64 bits, so 4294967296 fails the range test instead of wrapping to zero.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value > 0xFFFFFFFFu)
        throw UsageError("the OID must be a 32-bit number such as 0x0D010102, not " +
                         quoted(text));
    return static_cast<std::uint32_t>(value);
}

long long parse_seconds(std::string_view text, long long max_seconds, std::string_view what)
{
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    const bool digits_only = std::all_of(whole.begin(), whole.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                             std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Six whole digits at most keeps stoll and the multiply by 1000 far from overflow; "5." and
    // ".5" are refused because one side of the dot is empty.
    if (text.empty() || whole.empty() || !digits_only || whole.size() > 6 ||
        (dot != std::string_view::npos && fraction.empty()))
        throw UsageError(std::string(what) + " must be a number of seconds such as 3 or 0.5, not " +
                         quoted(text));
    long long ms = std::stoll(std::string(whole)) * 1000;
    // Fraction digits are worth 100, 10 and 1 ms; any further digits are checked but dropped, so
    // "0.5" gives 500 and "2.1234" gives 2123.
    long long scale = 100;
    for (char c : fraction.substr(0, 3)) {
        ms += (c - '0') * scale;
        scale /= 10;
    }
    // Compared in milliseconds: with a maximum of 60, "60.0" passes and "60.001" (60001) fails.
    if (ms > max_seconds * 1000)
        throw UsageError(std::string(what) + " must be at most " + std::to_string(max_seconds) +
                         " seconds");
    return ms;
}

std::vector<std::uint8_t> parse_hex_bytes(std::string_view text, std::string_view what)
{
    std::vector<std::uint8_t> bytes;
    // Holds the first digit of the byte being read, or -1 between bytes.
    int high = -1;
    for (char c : text) {
        // Separators may appear only between whole bytes, any number of times: "0a:1b" and "0a1b"
        // both give 0x0a 0x1b, but "0:a1b" fails. Empty text gives no bytes.
        if (c == ':' || c == '-' || c == ' ') {
            if (high >= 0)
                throw UsageError(std::string(what) + " must be whole bytes of hexadecimal digits");
            continue;
        }
        const int n = winhost::hex_digit(c);
        if (n < 0)
            throw UsageError(std::string(what) + " must be hexadecimal digits");
        if (high < 0) {
            high = n;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | n));
            high = -1;
        }
    }
    if (high >= 0)
        throw UsageError(std::string(what) + " must have an even number of hexadecimal digits");
    return bytes;
}

std::string secret_operand(std::string_view operand, std::string_view what)
{
    if (operand != "-")
        return std::string(operand);
    std::string line;
    // Fails only when nothing was read; a last line without a newline still counts. An empty first
    // line is returned as an empty secret.
    if (!std::getline(std::cin, line) && line.empty())
        throw UsageError("no " + std::string(what) + " on standard input");
    // One trailing carriage return is dropped, so a secret piped from a file with CRLF line
    // endings arrives as typed.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}  // namespace orbxctl
