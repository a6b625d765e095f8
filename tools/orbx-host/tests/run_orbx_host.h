// Runs orbx-host as a user does, through the shell, and collects what it printed.
#pragma once

#include "testing/paths.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

struct Outcome {
    int code;
    std::string out;  // standard output and error together
};

// `args` go to the shell as they stand; tests single-quote what needs it, and none holds a quote.
// The program is the one built, or a copy of it elsewhere (a path without quotes).
inline Outcome run_program_at(const std::string& program, const std::string& args)
{
    const std::string command = "'" + program + "' " + args + " </dev/null 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    Outcome result{-1, {}};
    if (!pipe)
        return result;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        result.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline Outcome run_orbx_host(const std::string& args)
{
    return run_program_at(orbx_testing::built("orbx-host"), args);
}
