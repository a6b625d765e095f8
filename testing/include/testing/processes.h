// The programs a test started in its own host root, told apart from those of tests that run
// beside it in other roots.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace orbx_testing {

// Processes whose environment carries ORBX_HOST=root, other than this one.
inline std::vector<pid_t> processes_of(const std::filesystem::path& root)
{
    const std::string marker = "ORBX_HOST=" + root.string();
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid())
            continue;
        std::ifstream environment(entry.path() / "environ");
        for (std::string variable; std::getline(environment, variable, '\0');)
            if (variable == marker) {
                pids.push_back(pid);
                break;
            }
    }
    return pids;
}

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
