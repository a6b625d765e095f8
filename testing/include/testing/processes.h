// The programs a test started in its own host root, told apart from those of tests that run
// beside it in other roots.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace orbx_testing {

// Sends `signal` to every process whose program name starts with `name` (compared without case:
// programs may run under their Windows names) and whose ORBX_HOST is `root`. Returns how many.
inline int signal_programs(const std::filesystem::path& root, std::string_view name, int signal)
{
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    const std::string wanted_name = lower(std::string(name));
    const std::string wanted_root = "ORBX_HOST=" + root.string();
    int signalled = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        std::ifstream command(entry.path() / "cmdline");
        std::string program;
        std::getline(command, program, '\0');
        if (!lower(std::filesystem::path(program).filename().string()).starts_with(wanted_name))
            continue;
        std::ifstream environment(entry.path() / "environ");
        bool ours = false;
        for (std::string variable; !ours && std::getline(environment, variable, '\0');)
            ours = variable == wanted_root;
        if (ours && ::kill(static_cast<pid_t>(std::stol(pid)), signal) == 0)
            ++signalled;
    }
    return signalled;
}

}  // namespace orbx_testing
