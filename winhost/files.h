// Files and folders of the simulated machine, reached by Windows paths.
//
// Windows paths are 8-bit text in the system's ANSI code page (Windows-1252); native paths are
// UTF-8. Drive C: is the host root's drive_c/ folder; drive Z: is the native root "/", so the
// programs' own folders have Windows paths too.
#pragma once

#include "winhost/types.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace winhost {

// Windows path of the simulated machine -> native path.
// "C:\..." maps into the host root's drive_c/, "Z:\..." onto "/". Forward slashes are accepted
// as separators. Each existing component is looked up case-insensitively (an exact match wins);
// from the first missing component on, the given case is kept. "." and ".." are resolved on the
// text, never above the drive's root. A path with no drive resolves against the current
// directory ("\x" against the current drive's root, "C:x" against C:'s current folder); a path
// that starts with '/' is a native absolute path and is read as on Z:.
// Empty when the path names nothing on this machine: another drive letter, a UNC or device
// path, an empty path, or a name with characters Windows does not allow (<>:"|?* and controls).
std::filesystem::path to_native_path(std::string_view windows_path);

// The reverse: a native path under drive_c/ -> "C:\...", any other absolute path -> "Z:\...",
// with backslashes; a relative path is taken from the current directory first. Empty when the
// path cannot be expressed on the Windows side (invalid UTF-8, a character outside the ANSI code
// page, or a name with characters Windows does not allow).
std::string to_windows_path(const std::filesystem::path& native);

// Windows-side text <-> native text. ansi_to_utf8 always succeeds (every byte has a meaning);
// utf8_to_ansi is empty-optional for invalid UTF-8 or a character the code page lacks.
std::string ansi_to_utf8(std::string_view ansi);
std::optional<std::string> utf8_to_ansi(std::string_view utf8);

// Case-insensitive comparison of Windows-side text, as the file system and the
// initialisation-file functions compare names.
bool ansi_iequals(std::string_view a, std::string_view b);

}  // namespace winhost
