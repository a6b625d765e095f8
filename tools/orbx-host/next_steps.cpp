// What a new user does next, told after the steps that set the machine up. Only a person at a
// terminal is told: scripts read the output as it always was (init prints the root's path alone).
#include "next_steps.h"

#include "winhost/program.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace orbx_host {

namespace fs = std::filesystem;

namespace {

bool same_file(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    return !a.empty() && !b.empty() && fs::equivalent(a, b, ec);
}

// The program as the user types it: its name when the PATH finds the one beside this program (an
// installation), else its path (a build tree), relative to the current folder when below it.
std::string as_typed(const std::string& name)
{
    const fs::path self = winhost::program_path();
    if (self.empty())
        return name;
    const fs::path beside = self.parent_path() / name;
    if (same_file(winhost::find_on_path(name), beside) || !fs::exists(beside))
        return name;
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (!ec) {
        const fs::path relative = beside.lexically_relative(here);
        if (!relative.empty() && *relative.begin() != "..")
            return relative.string();
    }
    return beside.string();
}

}  // namespace

void tell_next_steps(std::span<const NextStep> steps)
{
    if (::isatty(STDOUT_FILENO) != 1 || steps.empty())
        return;
    std::puts("Next:");
    for (const NextStep& step : steps) {
        std::string command = as_typed(step.program);
        if (!step.arguments.empty())
            command += " " + std::string(step.arguments);
        std::printf("  %-24s %.*s\n", command.c_str(), static_cast<int>(step.what.size()),
                    step.what.data());
    }
}

}  // namespace orbx_host

namespace orbx_host {

void tell_first_steps()
{
    const NextStep steps[] = {
        {"orbx420", "", "start the utility: its tray icon and windows"},
        {"orbxctl", "scan", "list the networks the adapter hears"},
    };
    tell_next_steps(steps);
}

}  // namespace orbx_host
