// Global memory blocks and the memory facts of the machine.
//
// A block from GlobalAlloc comes from the process heap, so a block that one module (a shared
// library) allocates may be freed by another module of the same process, as on Windows.
#pragma once

#include "winhost/types.h"

#include <cstddef>
#include <cstdint>

namespace winhost {

using HGLOBAL = void*;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// A fixed block of `bytes` bytes (at least one is allocated); GMEM_ZEROINIT fills it with zeros.
// The handle is the block's address. nullptr with ERROR_NOT_ENOUGH_MEMORY when there is no room;
// ERROR_NOT_SUPPORTED for movable blocks, ERROR_INVALID_PARAMETER for other flags.
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);

// Frees a block of GlobalAlloc: nullptr on success (also for nullptr), as Windows answers.
HGLOBAL GlobalFree(HGLOBAL block);

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    void* lpMinimumApplicationAddress;
    void* lpMaximumApplicationAddress;
    std::uintptr_t dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};

// The page size, the allocation granularity of views (ALLOCATION_GRANULARITY of mapping.h) and
// the processors of the machine.
void GetSystemInfo(SYSTEM_INFO* info);

}  // namespace winhost
