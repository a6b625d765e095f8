// Windows scalar and handle types, with their Windows sizes.
#pragma once

#include <cstdint>

namespace winhost {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using BOOL = int;
using ULONGLONG = std::uint64_t;

// A kernel object handle: an opaque value from the process's handle table.
using HANDLE = void*;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(-1);

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

}  // namespace winhost
