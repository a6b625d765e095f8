// The top-level windows of all processes of the user: one file per window in the host root's
// run/windows/, named by the window's handle, that tells its caption, visibility, process and
// place in the stacking order. Internal to the window family.
#pragma once

#include "winhost/types.h"
#include "winhost/unique_fd.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace winhost::windows {

struct WindowEntry {
    std::uint32_t handle = 0;
    std::string caption;
    bool visible = false;
    pid_t pid = 0;
    std::uint64_t start_time = 0;  // the process's, so that a reused pid is not mistaken for it
    std::uint64_t z = 0;           // higher is nearer the top
};

// A window handle carries its process: the pid in the high bits, a number of the process's own
// in the low 8.
constexpr pid_t handle_pid(std::uint32_t handle) { return pid_t(handle >> 8); }
constexpr int windows_per_process = 255;

// run/windows/, made and checked like the rest of the host root. Throws HostRootError.
UniqueFd open_window_folder();
std::filesystem::path window_folder_path();

// The socket a process's windows listen on.
std::string socket_name(pid_t pid);

// An entry's file text, as written for a window, and read back for the window `handle` names:
// nothing when the text is not an entry of that handle's process.
std::string entry_text(const WindowEntry& entry);
std::optional<WindowEntry> parse_entry(std::uint32_t handle, const std::string& text);

// Writes (atomically) or removes the entry of a window of this process.
bool write_entry(int folder, const WindowEntry& entry);
void remove_entry(int folder, std::uint32_t handle);

// Whether the entry of a window of this user is there, without reading it: what a post needs
// before the connection to the window's process tells whether that process lives.
bool entry_exists(int folder, std::uint32_t handle);

// Removes every entry named for process `pid`: an earlier process with the same id left them.
void remove_process_entries(int folder, pid_t pid);

// The entry of a window of a live process of this user; an entry whose process has ended is
// removed on the way, with its socket when no window of that process is left.
std::optional<WindowEntry> read_entry(int folder, std::uint32_t handle);
std::vector<WindowEntry> live_entries(int folder);

// A value that grows with time, for the stacking order.
std::uint64_t stacking_now();

}  // namespace winhost::windows
