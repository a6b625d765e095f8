/*
 * Runs a tool's command line against its table of commands. `run_program` handles the
 * program-level cases first: no arguments, a help word, and the hidden `--commands` listing. It
 * then finds the command whose name matches the first argument and hands it the remaining
 * arguments, calling `before_command` first if set. Exit codes are 0 for help, 2 for usage
 * mistakes and unknown commands, and 1 for any other exception.
 */
#include "tools/command.h"

#include "winhost/error.h"

#include <cstdio>
#include <exception>
#include <vector>

namespace tools {

namespace {

void put(std::string_view text, std::FILE* to) { std::fwrite(text.data(), 1, text.size(), to); }

}  // namespace

bool wants_help(Args args)
{
    // Scanning stops at "--", so in "x -- -h" the "-h" reaches the command as an ordinary
    // argument.
    for (std::string_view a : args) {
        if (a == "--")
            return false;
        if (a == "--help" || a == "-h")
            return true;
    }
    return false;
}

std::string windows_error_text(winhost::DWORD error)
{
    const std::string text = winhost::system_message_line(error);
    // When the system has no message for the code, the text becomes "error", e.g. "error (5)".
    return (text.empty() ? "error" : text) + " (" + std::to_string(error) + ")";
}

int run_program(const Program& program, int argc, char** argv)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        put(program.usage, stderr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        put(program.usage, stdout);
        return 0;
    }
    // Hidden: the command words, one a line, for the build to make shell completion from the
    // table itself.
    if (args[0] == "--commands" && args.size() == 1) {
        for (const Command& command : program.commands)
            put(std::string(command.name) + "\n", stdout);
        return 0;
    }
    const std::string prefix = std::string(program.name) + " " + std::string(args[0]) + ": ";
    for (const Command& command : program.commands) {
        if (command.name != args[0])
            continue;
        const Args rest = Args(args).subspan(1);
        // A command with no usage text never intercepts --help; the flag goes to its run like any
        // other argument.
        if (!command.usage.empty() && wants_help(rest)) {
            put(command.usage, stdout);
            return 0;
        }
        try {
            if (program.before_command)
                program.before_command(rest);
            return command.run(rest);
        } catch (const UsageError& e) {
            put(prefix + e.what() + "\n", stderr);
            put(command.usage, stderr);
            return 2;
        } catch (const std::exception& e) {
            put(prefix + e.what() + "\n", stderr);
            return 1;
        }
    }
    put(std::string(program.name) + ": unknown command \"" + std::string(args[0]) + "\"\n", stderr);
    put(program.usage, stderr);
    return 2;
}

}  // namespace tools
