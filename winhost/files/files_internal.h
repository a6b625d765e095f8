// Pieces shared by the file units of winhost; not part of the public interface.
#pragma once

#include "winhost/types.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winhost::files_detail {

// A full Windows path taken apart: its drive letter (upper case) and its components (ANSI).
struct WindowsPath {
    char drive = 0;
    std::vector<std::string> parts;
};

// The full Windows path a text names, by the system's resolution rules; nullopt when it names
// nothing on this machine.
std::optional<WindowsPath> full_windows_path(std::string_view windows_path);

// A name the Windows side can hold as one path component.
bool valid_component(std::string_view name);

// The entry of `dir` whose name equals the ANSI name ignoring case; the exact name wins.
std::optional<std::string> find_entry(const std::filesystem::path& dir, std::string_view name_ansi);

// The native path of a Windows path argument, or nullopt with the last error set
// (ERROR_INVALID_PARAMETER for null, ERROR_INVALID_NAME, ERROR_PATH_NOT_FOUND).
std::optional<std::filesystem::path> resolve_argument(const char* path);

// The whole of an open file of at most max_size bytes, when it is a regular file (see
// read_regular_file); nullopt with errno set otherwise.
std::optional<std::string> read_regular(int fd, std::size_t max_size);

// The Windows error for a failed file-system call on `path` with errno `error`.
DWORD error_from_errno(int error, const std::filesystem::path& path);

// Copies text and terminator into a caller's buffer: its length, or the size needed (terminator
// included) when it does not fit.
DWORD put_text(std::string_view text, char* buffer, DWORD size);

// stat that falls back to lstat for a dangling link; errno set on failure.
bool stat_entry(const std::filesystem::path& path, struct stat& st);

// The Windows attributes of an entry whose stat is known.
DWORD attributes_of(const std::filesystem::path& path, const struct stat& st);

// The attribute bits kept outside the permission bits.
std::optional<DWORD> load_stored_attributes(const std::filesystem::path& path);
bool save_stored_attributes(const std::filesystem::path& path, DWORD attributes);
// Side-table upkeep when an entry goes away or moves (nothing to do for extended attributes).
void forget_stored_attributes(const std::filesystem::path& path);
void move_stored_attributes(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace winhost::files_detail
