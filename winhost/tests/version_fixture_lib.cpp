// A shared library that carries its own version record and reads it back.
#include "winhost/version.h"

ORBX_EMBED_VERSION(3, 4, 3, 0);

extern "C" __attribute__((visibility("default"))) const void* orbx_version_fixture_address()
{
    return reinterpret_cast<const void*>(&orbx_version_fixture_address);
}

// The library's own file version as it reads it: MS and LS halves, or 0 when it finds none.
extern "C" __attribute__((visibility("default"))) int orbx_version_fixture_read(
    winhost::DWORD* ms, winhost::DWORD* ls)
{
    const auto info = winhost::embedded_version(orbx_version_fixture_address());
    if (!info)
        return 0;
    *ms = info->dwFileVersionMS;
    *ls = info->dwFileVersionLS;
    return 1;
}
