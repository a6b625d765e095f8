// Starting a program through the shell's "open" verb, as a program starts its companion.
#pragma once

#include "winhost/types.h"

namespace winhost {

using HINSTANCE = void*;

constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_NOASSOC = 31;

// Opens `file` (a program, found as CreateProcess finds it) with `parameters` (a Windows command
// line tail, split by the Windows rules, never by a shell) in `directory` (may be null) and
// returns at once. Only the "open" verb (or a null one) exists here. A value above 32 on
// success; else SE_ERR_FNF, SE_ERR_ACCESSDENIED or SE_ERR_NOASSOC, as an int in the handle.
// The window and show command are accepted and have no effect.
HINSTANCE ShellExecute(void* window, const char* verb, const char* file, const char* parameters,
                       const char* directory, int show_command);

}  // namespace winhost
