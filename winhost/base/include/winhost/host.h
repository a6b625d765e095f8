// The host root: the folder that holds all state of one simulated Windows machine, and the
// machine settings kept in its host.json.
//
// The root is $ORBX_HOST or, unset, ${XDG_DATA_HOME:-$HOME/.local/share}/orbx420/host. It is read
// from the environment on every call, so a test may point a process at a fresh root with setenv.
#pragma once

#include "winhost/types.h"

#include <filesystem>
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

// The host root, created with its folder tree (mode 0700) and a default host.json on first use.
// Throws std::runtime_error with a clear text when it cannot be created.
std::filesystem::path host_root();

// host.json of the current root. Throws std::runtime_error naming the file and the fault when
// it is not valid; missing members take their defaults.
HostSettings host_settings();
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
