// The host root: the folder that holds all state of one simulated Windows machine, and the
// machine settings kept in its host.json.
//
// The root is $ORBX_HOST or, unset, ${XDG_DATA_HOME:-$HOME/.local/share}/orbx420/host. It is read
// from the environment on every call, so a test may point a process at a fresh root with setenv.
#pragma once

#include "winhost/types.h"
#include "winhost/unique_fd.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace winhost {

struct WindowsVersion {
    DWORD platform = 2;  // VER_PLATFORM_WIN32_NT
    DWORD major = 5;
    DWORD minor = 1;
    DWORD build = 2600;
    WORD service_pack_major = 2;
    WORD service_pack_minor = 0;
    std::string service_pack = "Service Pack 2";
};

struct HostSettings {
    WindowsVersion version;
    std::string computer_name = "ORBX-PC";
    std::string user_name = "User";
    std::string network_mode = "simulated";  // "simulated" or "real"
    std::string scenario;                    // radio scenario file; empty: the built-in one
};

// A host root that is not safe to use or cannot be read: another user's folder, one that group or
// others may write, a symbolic link where a file or folder of the root belongs. what() is one
// line naming the path and, where there is one, the command that mends it; code() is the
// Windows error the fault answers as.
class HostRootError : public std::runtime_error {
public:
    HostRootError(DWORD code, const std::string& what) : std::runtime_error(what), code_(code) {}
    DWORD code() const { return code_; }

private:
    DWORD code_;
};

// The host root, created with its folder tree (mode 0700) and a default host.json on first use.
// An existing root, and its run/, certs/ and registry.db, must be the user's own and writable by
// no one else: otherwise HostRootError. Throws std::runtime_error with a clear text when it
// cannot be created.
std::filesystem::path host_root();

// The host root as configured, without creating or checking anything.
std::filesystem::path configured_host_root();

// The host root that an environment names: ORBX_HOST, else XDG_DATA_HOME/orbx420/host, else
// HOME/.local/share/orbx420/host; `variable` gives a variable's value or nothing. A relative
// ORBX_HOST is returned as it stands.
std::optional<std::filesystem::path> host_root_named_by(
    const std::function<std::optional<std::string>(const char*)>& variable);

// Checks an existing root as host_root() does, without creating anything in it. Throws
// HostRootError; a missing root is ERROR_PATH_NOT_FOUND.
void check_host_root(const std::filesystem::path& root);

// The folder `name` (one name: "run", "certs") of the host root, made with mode 0700 when
// missing, opened without following a symbolic link and checked as the root is; a loose mode that
// no one else can write through (0755) is narrowed to 0700 on the descriptor.
UniqueFd open_root_folder(const char* name);

// The same for a folder inside a folder opened so; `shown` is its path for messages.
UniqueFd open_private_folder(int parent, const char* name, const std::filesystem::path& shown);

// The file `name` in a folder of the root opened so, opened with `flags` (O_NOFOLLOW is
// added; with O_CREAT a new file gets mode 0600) and checked as the root is. A symbolic link
// there is refused, never followed. Throws HostRootError.
UniqueFd open_private_file(int folder, const char* name, int flags,
                           const std::filesystem::path& shown);

// host.json of the current root. Throws std::runtime_error naming the file and the fault when
// it is not valid; missing members take their defaults.
HostSettings host_settings();
// The same for the host.json of a given root, creating nothing.
HostSettings read_host_settings(const std::filesystem::path& root);
void save_host_settings(const HostSettings& settings);

constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOEX {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
constexpr DWORD OSVERSIONINFO_SIZE = 148;  // the record without the Ex members
static_assert(sizeof(OSVERSIONINFOEX) == 156);

// Fills the record from host.json. dwOSVersionInfoSize must be 148 or 156 (the short record
// gets no Ex members); otherwise FALSE with ERROR_INVALID_PARAMETER.
BOOL GetVersionEx(OSVERSIONINFOEX* info);

}  // namespace winhost
