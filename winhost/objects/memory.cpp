/*
 * Provides fixed-memory GlobalAlloc and GlobalFree on top of the C heap, and a GetSystemInfo
 * filled in from sysconf with fixed address bounds and the host's allocation granularity.
 */
#include "winhost/memory.h"

#include "winhost/error.h"
#include "winhost/mapping.h"

#include <unistd.h>

#include <cstdlib>

namespace winhost {

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes)
{
    // The returned pointer is itself the HGLOBAL, so only fixed blocks can be given.
    if (flags & GMEM_MOVEABLE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (flags & ~GMEM_ZEROINIT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A zero-byte request still gets a distinct, non-null block of one byte.
    const std::size_t size = bytes == 0 ? 1 : bytes;
    void* block = (flags & GMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
    if (!block)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

HGLOBAL GlobalFree(HGLOBAL block)
{
    std::free(block);
    // Null is returned every time, which is GlobalFree's success value.
    return nullptr;
}

void GetSystemInfo(SYSTEM_INFO* info)
{
    if (!info)
        return;
    *info = SYSTEM_INFO{};
    // sysconf returns -1 on failure, hence the fallbacks of 4096 bytes and one processor.
    const long page = ::sysconf(_SC_PAGESIZE);
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    info->wProcessorArchitecture = sizeof(void*) == 8 ? 9 : 0;  // AMD64 or Intel
    info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x10000));
    // On a 64-bit host, shifting all ones right by 17 gives 0x7FFF'FFFF'FFFF.
    info->lpMaximumApplicationAddress = reinterpret_cast<void*>(~static_cast<std::uintptr_t>(0) >> 17);
    info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
    // One bit per processor: 6 processors give 0x3F. At the word width or above, all bits are set,
    // because shifting by the full width is undefined.
    info->dwActiveProcessorMask =
        info->dwNumberOfProcessors >= sizeof(std::uintptr_t) * 8
            ? ~static_cast<std::uintptr_t>(0)
            : (static_cast<std::uintptr_t>(1) << info->dwNumberOfProcessors) - 1;
    info->dwAllocationGranularity = ALLOCATION_GRANULARITY;
}

}  // namespace winhost
