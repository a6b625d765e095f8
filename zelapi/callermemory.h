// The caller's memory, reached only through the kernel: a pointer the caller passes is probed
// before use and copied in and out with checked copies, so an unusable pointer is an answer, never
// a fault inside the library.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zelapi {

// True when every byte of [address, address + size) can be read now. Size 0 is always usable.
bool isReadable(const void* address, std::size_t size);
// True when every byte can be read and lies in a writable mapping. Nothing is written.
bool isWritable(const void* address, std::size_t size);
// True when a NUL-terminated text starts at address and all of it can be read.
bool isReadableString(const char* address);

// Copies between the caller's memory and the library's; raises se_error
// EXCEPTION_ACCESS_VIOLATION when the caller's memory cannot be reached after all.
void copyFromCaller(void* to, const void* callerAddress, std::size_t size);
void copyToCaller(void* callerAddress, const void* from, std::size_t size);
// The caller's NUL-terminated text; raises like copyFromCaller.
std::string stringFromCaller(const char* callerAddress);

template <typename T>
T readFromCaller(const void* callerAddress)
{
    T value;
    copyFromCaller(&value, callerAddress, sizeof value);
    return value;
}

}  // namespace zelapi
