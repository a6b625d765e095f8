// What /proc tells about one process: the few fields the kernel-object and process code needs.
// Internal to winhost.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace winhost::detail {

struct ProcStat {
    pid_t pid = 0;
    std::string comm;  // the kernel's short name (at most 15 bytes)
    char state = '?';  // 'R', 'S', 'Z', ...
    pid_t parent = 0;
    long threads = 0;
    std::uint64_t start_time = 0;    // clock ticks after boot: with the pid, names one process
    std::optional<int> exit_status;  // waitpid-style status; only meaningful for a zombie
};

// Parses the text of /proc/PID/stat. Empty when the text is not a well-formed stat line.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// Reads /proc/PID/stat. Empty when the process does not exist (or was reaped meanwhile).
std::optional<ProcStat> read_proc_stat(pid_t pid);

// The start time of the calling process.
std::uint64_t own_start_time();

// Whether the process (pid, start time) still runs: it exists, is not a zombie, and the pid was
// not reused by another process.
bool process_alive(pid_t pid, std::uint64_t start_time);

}  // namespace winhost::detail
