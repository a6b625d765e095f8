// The frame of the suite's command-line tools: a table of commands run by their first word, with
// help, errors and exit codes handled in one place (0 done, 1 failed, 2 bad arguments).
#pragma once

#include "winhost/types.h"

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tools {

using Args = std::span<const std::string_view>;

// Bad arguments: the message and the command's usage go to standard error, exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The command could not be carried out: one line on standard error, exit code 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Command {
    std::string_view name;
    int (*run)(Args args);  // the arguments after the command word; returns the exit code
    // Printed for --help before the command runs, and after a UsageError. Empty: the command
    // answers --help itself.
    std::string_view usage = {};
};

struct Program {
    std::string_view name;
    std::string_view usage;
    std::span<const Command> commands;
    void (*before_command)(Args args) = nullptr;  // called with the command's arguments
};

// Runs the command named by argv[1]; returns the process exit code.
int run_program(const Program& program, int argc, char** argv);

// True when the arguments ask for help (before any "--").
bool wants_help(Args args);

// A Windows error as one line: its system message and code ("Access is denied. (5)").
std::string windows_error_text(winhost::DWORD error);

}  // namespace tools
