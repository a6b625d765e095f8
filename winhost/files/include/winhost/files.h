// Files and folders of the simulated machine, reached by Windows paths.
//
// Windows paths are 8-bit text in the system's ANSI code page (Windows-1252); native paths are
// UTF-8. Drive C: is the host root's drive_c/ folder; drive Z: is the native root "/", so the
// programs' own folders have Windows paths too.
#pragma once

#include "winhost/types.h"

#include <cstdint>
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

// The Windows-shaped calls below take Windows paths (ANSI text) and report failures through
// winhost::SetLastError with the codes Windows gives. A path to_native_path cannot map fails with
// ERROR_PATH_NOT_FOUND (ERROR_INVALID_NAME for characters Windows does not allow in names).

constexpr DWORD MAX_PATH = 260;

// ---- Standard folders -------------------------------------------------------------------------
// Each writes the path and its terminator and returns its length; when the buffer is too small it
// writes nothing and returns the size needed, terminator included. 0 is a failure.

UINT GetWindowsDirectory(char* buffer, UINT size);  // "C:\WINDOWS"
UINT GetSystemDirectory(char* buffer, UINT size);   // "C:\WINDOWS\system32"
DWORD GetTempPath(DWORD size, char* buffer);        // "C:\WINDOWS\Temp\"
// The current directory as a Windows path; ERROR_INVALID_NAME when it cannot be expressed.
DWORD GetCurrentDirectory(DWORD size, char* buffer);
BOOL SetCurrentDirectory(const char* path);

// ---- Modules ----------------------------------------------------------------------------------
// A loaded module (the program or a shared library), identified by its load address.
using HMODULE = void*;

// The module whose image holds `address`; null when no loaded module holds it.
HMODULE module_of(const void* address);

// Native path of a module's file; null module = the running program (/proc/self/exe).
std::optional<std::filesystem::path> module_path(HMODULE module);

// The module's file as a Windows path. A buffer too small gets the first size-1 characters and a
// terminator, the result is size and the last error ERROR_INSUFFICIENT_BUFFER. (Windows XP left
// such a buffer unterminated; a terminated one is what callers can use safely.) An unknown module
// gives 0 with ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileName(HMODULE module, char* buffer, DWORD size);

// ---- Attributes -------------------------------------------------------------------------------

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// READONLY of a file is the absence of all write permission bits (a read-only folder is only
// marked). HIDDEN, SYSTEM and ARCHIVE are kept in the extended attribute "user.orbx.attributes"
// (a 4-byte little-endian mask); where the file system refuses extended attributes, or when
// ORBX_ATTRIBUTE_STORE=table, in the side table attributes.json under the host root, keyed by
// native path. A file with nothing recorded is ARCHIVE, as a newly written file is; a result with
// no other bit set is NORMAL.
DWORD GetFileAttributes(const char* path);
// Accepts READONLY, HIDDEN, SYSTEM, ARCHIVE and NORMAL; other bits are ignored.
BOOL SetFileAttributes(const char* path, DWORD attributes);

// ---- Temporary files --------------------------------------------------------------------------

// Builds path\PPPXXXX.tmp in `buffer` (at least MAX_PATH bytes): PPP the first three characters
// of the prefix, XXXX four hex digits. unique 0: the number is chosen, the empty file created
// (the next number is tried while the name is taken) and the number returned. Otherwise only the
// name is built from the low 16 bits of unique, and unique returned. 0 is a failure
// (ERROR_DIRECTORY for a missing folder, ERROR_FILE_EXISTS when all numbers are taken,
// ERROR_BUFFER_OVERFLOW when the name would not fit).
UINT GetTempFileName(const char* path, const char* prefix, UINT unique, char* buffer);

// ---- Files and folders ------------------------------------------------------------------------

// `security` is accepted for the Windows shape and ignored.
BOOL CreateDirectory(const char* path, const void* security = nullptr);
BOOL RemoveDirectory(const char* path);
// Fails with ERROR_ACCESS_DENIED on a read-only file or a folder.
BOOL DeleteFile(const char* path);
// Copies contents, permissions, attributes and modification time. An existing target is
// replaced unless fail_if_exists (then ERROR_FILE_EXISTS); a read-only target is never replaced.
BOOL CopyFile(const char* from, const char* to, BOOL fail_if_exists);

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// Renames a file or folder. An existing target fails with ERROR_ALREADY_EXISTS unless
// MOVEFILE_REPLACE_EXISTING (files only); across file systems a file is copied and deleted with
// MOVEFILE_COPY_ALLOWED, else ERROR_NOT_SAME_DEVICE. MOVEFILE_DELAY_UNTIL_REBOOT is not supported
// (ERROR_NOT_SUPPORTED): this machine has no reboot to wait for.
BOOL MoveFileEx(const char* from, const char* to, DWORD flags);

// ---- Directory search -------------------------------------------------------------------------

struct WIN32_FIND_DATA {
    struct Time {  // a FILETIME: 100-ns intervals since 1601-01-01 UTC
        DWORD dwLowDateTime;
        DWORD dwHighDateTime;
    };
    DWORD dwFileAttributes;
    Time ftCreationTime;
    Time ftLastAccessTime;
    Time ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[MAX_PATH];
    char cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATA) == 320);

// A directory search; close it with FindClose. Not a kernel handle.
enum class HFIND : std::uintptr_t { invalid = ~std::uintptr_t{0} };
constexpr HFIND INVALID_FIND_HANDLE = HFIND::invalid;

// Lists the entries of a folder whose names match the last component of `pattern`, where '*'
// stands for any run of characters and '?' for one, compared without regard to case ("*.*" and
// a trailing ".*" also match names without a dot). Entries come in the order the file system
// lists them, "." and ".." included below a drive's root; names the Windows side cannot hold are
// skipped. No match: INVALID_FIND_HANDLE with ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND for a
// missing folder). FindNextFile ends with FALSE and ERROR_NO_MORE_FILES.
HFIND FindFirstFile(const char* pattern, WIN32_FIND_DATA* data);
BOOL FindNextFile(HFIND search, WIN32_FIND_DATA* data);
BOOL FindClose(HFIND search);

// True when `name` matches the Windows wildcard pattern, as FindFirstFile compares.
bool wildcard_match(std::string_view pattern, std::string_view name);

// The whole of a regular file of at most max_size bytes (a native path). Opened without blocking
// and checked once open, so that a FIFO or device in its place neither holds the caller nor is
// read. nullopt (errno set: EINVAL for what is no regular file, EFBIG for one too large) when it
// cannot be read.
std::optional<std::string> read_regular_file(const std::filesystem::path& file, std::size_t max_size);

}  // namespace winhost
