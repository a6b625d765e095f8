// Pieces of install and uninstall: file versions, the shared-file count, the service.
#pragma once

#include "winhost/types.h"

#include <cstdint>
#include <string>

namespace izelprot {

// The file version a.b.c.d of a file as one number (a << 48 | b << 32 | c << 16 | d). A file
// without version information raises the Windows error.
std::uint64_t fileVersion(const std::string& path);

// The shared-file count of the driver: raised by one, or lowered by one (an absent value stays
// absent and counts 0; 1 removes the value). Each returns the new count; every failing registry
// call raises.
winhost::DWORD increaseShareCount(const std::string& path);
winhost::DWORD decreaseShareCount(const std::string& path);

// Creates the driver's kernel service, unless it exists, under the service database lock.
void createService(winhost::DWORD lockTimeoutMs);
// Deletes the driver's service, when it exists, under the service database lock.
void deleteService(winhost::DWORD lockTimeoutMs);

}  // namespace izelprot
