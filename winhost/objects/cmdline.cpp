/*
 * Splits a command line into arguments and builds one back from arguments, following the Windows
 * quoting rules. The program name uses the simpler rule in which quotes only toggle. Later
 * arguments use the backslash-and-quote rules. quote_argument produces what CommandLineToArgv
 * reads back as the same argument, and make_command_line refuses input that could not round-trip.
 */
#include "winhost/cmdline.h"

namespace winhost {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The program name: quotes toggle, nothing is escaped. Returns where the rest starts.
std::size_t split_program_name(std::string_view line, std::string& name)
{
    bool quoted = false;
    std::size_t i = 0;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && is_blank(c))
            break;
        name += c;
    }
    // The returned index is the first blank outside quotes, or the line's end.
    return i;
}

}  // namespace

std::vector<std::string> CommandLineToArgv(std::string_view line)
{
    // The first entry always exists, so an empty line gives one empty program name.
    std::vector<std::string> arguments(1);
    std::size_t i = split_program_name(line, arguments.front());

    // Each pass skips blanks, then reads one argument, so trailing blanks add no empty argument.
    for (;;) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        if (i >= line.size())
            break;
        std::string& argument = arguments.emplace_back();
        bool quoted = false;
        while (i < line.size()) {
            std::size_t backslashes = 0;
            // A run of backslashes is counted first, because its meaning depends on whether a
            // quote follows it.
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                // Three backslashes and a quote give one backslash and a literal quote. Two and a
                // quote give one backslash and toggle quoting.
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';  // escaped quote
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    argument += '"';  // "" inside quotes
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
                continue;
            }
            // Backslashes not followed by a quote are kept as they are.
            argument.append(backslashes, '\\');
            if (i >= line.size() || (!quoted && is_blank(line[i])))
                break;
            argument += line[i++];
        }
    }
    return arguments;
}

std::string quote_argument(std::string_view argument)
{
    // An empty argument must be quoted, otherwise it would vanish from the line.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos)
        return std::string(argument);

    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // For a\"b this gives "a\\\"b", which the parser reads back as three backslashes
            // before a quote: one backslash and a literal quote.
            quoted.append(backslashes * 2 + 1, '\\');  // the backslashes, then an escaped quote
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');  // before the closing quote they must be doubled
    quoted += '"';
    return quoted;
}

std::optional<std::string> make_command_line(std::span<const std::string> arguments)
{
    if (arguments.empty())
        return std::nullopt;
    for (const std::string& argument : arguments)
        if (argument.find('\0') != std::string::npos)
            return std::nullopt;

    const std::string& program = arguments.front();
    // A quote in the program name is refused because the program-name rule has no way to escape
    // one.
    if (program.find('"') != std::string::npos)
        return std::nullopt;
    // C:\Program Files\x.exe becomes "C:\Program Files\x.exe", and an empty name becomes "".
    std::string line = program.empty() || program.find_first_of(" \t") != std::string::npos
        ? "\"" + program + "\""
        : program;
    for (const std::string& argument : arguments.subspan(1)) {
        line += ' ';
        line += quote_argument(argument);
    }
    return line;
}

}  // namespace winhost
