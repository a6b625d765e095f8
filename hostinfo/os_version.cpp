/*
 * Maps a Windows version record to the library's OS codes. osCodeOf dispatches on the platform id.
 * The 9x platform looks its minor number up in nineXCodes, and only for major 4. ntCode handles
 * the NT platform. currentOsCode fills the record from the system and passes it to osCodeOf.
 */
#include "hostinfo/hostinfo.h"
#include "hostinfo_internal.h"

namespace hostinfo {

using namespace winhost;

namespace {

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;

struct NineXCode {
    DWORD minor;
    int code;
};
constexpr NineXCode nineXCodes[] = {
    {0, HOSTINFO_OS_WIN95},
    {10, HOSTINFO_OS_WIN98},
    {90, HOSTINFO_OS_WINME},
};

int ntCode(DWORD major, DWORD minor)
{
    // Every NT major up to 4 counts as NT4, 3.51 included; majors above 5 are unknown.
    if (major <= 4)
        return HOSTINFO_OS_NT4;
    if (major != 5)
        return HOSTINFO_OS_UNKNOWN;
    switch (minor) {
    case 0:
        return HOSTINFO_OS_WIN2000;
    case 1:
        return HOSTINFO_OS_WINXP;
    case 2:
        return HOSTINFO_OS_WIN2003;
    }
    return HOSTINFO_OS_UNKNOWN;
}

}  // namespace

int osCodeOf(const OSVERSIONINFOEX& version)
{
    switch (version.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
        return HOSTINFO_OS_WIN32S;
    case VER_PLATFORM_WIN32_WINDOWS:
        if (version.dwMajorVersion != 4)
            return HOSTINFO_OS_UNKNOWN;
        // Only minors 0, 10 and 90 are named; for example 4.20 falls through to unknown.
        for (const NineXCode& c : nineXCodes)
            if (c.minor == version.dwMinorVersion)
                return c.code;
        return HOSTINFO_OS_UNKNOWN;
    case VER_PLATFORM_WIN32_NT:
        return ntCode(version.dwMajorVersion, version.dwMinorVersion);
    }
    return HOSTINFO_OS_UNKNOWN;
}

int currentOsCode()
{
    OSVERSIONINFOEX version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionEx(&version))
        return osCodeOf(version);
    // The record is cleared so nothing from the failed extended call remains, and the smaller size
    // asks for the basic record only.
    version = {};
    version.dwOSVersionInfoSize = OSVERSIONINFO_SIZE;
    if (GetVersionEx(&version))
        return osCodeOf(version);
    return HOSTINFO_OS_UNKNOWN;
}

}  // namespace hostinfo
