// The command frame of orbxctl: errors with their exit codes and a small option parser.
#pragma once

#include "tools/command.h"

#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orbxctl {

using tools::Args;
using tools::Failure;
using tools::UsageError;
using tools::wants_help;

struct OptionSpec {
    std::string_view name;  // "--json"
    bool takes_value = false;
};

// Options (as "--name value" or "--name=value") and operands; "--" ends the options, so an
// operand may begin with a dash.
class ParsedArgs {
public:
    ParsedArgs(Args args, std::span<const OptionSpec> specs);

    bool has(std::string_view option) const { return values_.count(option) > 0; }
    // The option's value, or fallback when it was not given.
    std::string_view value(std::string_view option, std::string_view fallback = {}) const;
    const std::vector<std::string_view>& operands() const { return operands_; }
    // Refuses fewer than min or more than max operands.
    void expect_operands(std::size_t min, std::size_t max) const;

private:
    std::map<std::string_view, std::string_view, std::less<>> values_;
    std::vector<std::string_view> operands_;
};

// From now on SIGINT, SIGTERM and SIGHUP only mark the process interrupted, so that a command
// waiting for the adapter ends through its normal path and releases the adapter.
void catch_interruptions();
// Throws Failure("interrupted") once a signal has arrived.
void check_interrupted();

// A whole number within [min, max]; `what` names it in the error.
long long parse_integer(std::string_view text, long long min, long long max, std::string_view what);
// A 32-bit number written as 0x-prefixed hexadecimal or decimal digits.
std::uint32_t parse_oid(std::string_view text);
// Seconds with an optional fraction ("3", "0.5"), within [0, max_seconds]; in milliseconds.
long long parse_seconds(std::string_view text, long long max_seconds, std::string_view what);
// Hexadecimal digits, optionally in pairs separated by ':', '-' or ' ', into bytes.
std::vector<std::uint8_t> parse_hex_bytes(std::string_view text, std::string_view what);

// A secret given as an operand, or read from the first line of standard input when it is "-"
// (which keeps it out of the process list).
std::string secret_operand(std::string_view operand, std::string_view what);

}  // namespace orbxctl
