// Programs: the running one's own file, and the folders other programs are looked for in.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace winhost {

// The running program's file, as the kernel knows it; empty when it cannot be read.
std::filesystem::path program_path();

// The folders of $PATH in which a program may be looked for, in order: absolute entries only.
// An empty entry, "." or a relative one such as "bin" names the current folder (or one under
// it), and whatever lies there must not be run for a program found "on the PATH".
std::vector<std::filesystem::path> program_search_folders();

// The first executable file `name` (a plain name) in program_search_folders(); empty when none.
std::filesystem::path find_on_path(std::string_view name);

}  // namespace winhost
