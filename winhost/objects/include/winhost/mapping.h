// File mappings backed by the paging file: blocks of memory, zero-filled when created, that
// processes of the host root share by name (see sync.h for how names and lifetimes work; a
// mapped view keeps its mapping alive like a handle does).
#pragma once

#include "winhost/error.h"
#include "winhost/handles.h"
#include "winhost/types.h"

#include <cstddef>

namespace winhost {

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD SEC_COMMIT = 0x08000000;

constexpr DWORD FILE_MAP_COPY = 0x0001;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// Views start on multiples of this many bytes.
constexpr DWORD ALLOCATION_GRANULARITY = 0x10000;

// Creates (or opens, with ERROR_ALREADY_EXISTS, keeping its size) a mapping of
// size_high:size_low bytes. `file` must be INVALID_HANDLE_VALUE: only paging-file backed
// mappings exist (another valid handle: ERROR_NOT_SUPPORTED; anything else:
// ERROR_INVALID_HANDLE). `protect` is PAGE_READONLY or PAGE_READWRITE, optionally with
// SEC_COMMIT; a size of 0 is ERROR_INVALID_PARAMETER; memory that cannot be committed is
// ERROR_NOT_ENOUGH_MEMORY. `name` may be null or empty for an unnamed mapping.
HANDLE CreateFileMapping(HANDLE file, DWORD protect, DWORD size_high, DWORD size_low,
                         const char* name);

// Opens an existing named mapping with the given FILE_MAP_* rights; ERROR_FILE_NOT_FOUND when
// there is none. `inherit` is accepted and ignored.
HANDLE OpenFileMapping(DWORD access, BOOL inherit, const char* name);

// Maps `bytes` bytes (0: up to the end) from offset_high:offset_low, which must be a multiple of
// ALLOCATION_GRANULARITY (else ERROR_MAPPED_ALIGNMENT). `access` is FILE_MAP_ALL_ACCESS,
// FILE_MAP_WRITE (read and write), FILE_MAP_READ or FILE_MAP_COPY (a private copy-on-write view);
// the handle must grant it and a read-only mapping cannot be written (ERROR_ACCESS_DENIED), nor
// mapped past its end (ERROR_ACCESS_DENIED). Returns the view's address, or nullptr.
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                    std::size_t bytes);

// Unmaps the view that contains `address`; ERROR_INVALID_ADDRESS when no view does.
BOOL UnmapViewOfFile(const void* address);

}  // namespace winhost
