// From a service's ImagePath to the program to run: environment references, the system-root
// forms, Windows command-line splitting, and the Windows -> native path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hostd {

// "%SystemRoot%\x", "\SystemRoot\x" and a path without drive ("system32\x") -> "C:\WINDOWS\x".
std::string expand_system_path(std::string_view path);

// Splits a command line by the C runtime's rules (quotes, backslashes before quotes).
std::vector<std::string> split_command_line(std::string_view line);

// The native file for a (Windows or native) path after expansion; empty when it names nothing
// on this machine.
std::filesystem::path native_image(std::string_view path);

// Whether the file a driver service's binary path names is in place: a kernel loads only a
// driver whose file it finds.
bool image_file_present(std::string_view binary_path);

}  // namespace hostd
