// Windows command lines: splitting one into arguments the way the C runtime builds argv, and
// building one from arguments.
//
// Splitting rules:
// - The first argument is the program name: it runs to the first blank (space or tab) outside
//   quotes; a '"' toggles quoting and is dropped; backslashes are plain characters. A command line
//   that starts with a blank has an empty program name.
// - Every later argument starts after a run of blanks and ends at a blank outside quotes or at the
//   end. Inside it, 2n backslashes followed by '"' give n backslashes and the quote toggles
//   quoting; 2n+1 backslashes followed by '"' give n backslashes and a literal '"'; backslashes not
//   followed by '"' are literal. Inside quotes, '""' gives a literal '"' and quoting goes on (the
//   current C runtime's rule). `""` alone is an empty argument; an unclosed quote runs to the end.
// - Only space and tab separate arguments; other characters (line breaks included) are literal.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace winhost {

// The arguments of a whole command line, program name first. An empty command line gives one
// empty program name, as the C runtime does.
std::vector<std::string> CommandLineToArgv(std::string_view command_line);

// One argument (not the program name) written so that CommandLineToArgv gives it back: as it is
// when it needs nothing, else quoted with its quotes and the backslashes before them escaped.
std::string quote_argument(std::string_view argument);

// A command line that CommandLineToArgv splits into exactly `arguments`. Empty when it cannot
// exist: no arguments, a program name containing '"', or a NUL character anywhere.
std::optional<std::string> make_command_line(std::span<const std::string> arguments);

}  // namespace winhost
