// The library's work, with the OS code as an argument so that each version's path can be tried
// on one machine.
#pragma once

#include "winhost/host.h"

#include <string_view>

namespace hostinfo {

// The OS code of a version record (platform, major, minor); HOSTINFO_OS_UNKNOWN for anything the
// table does not name.
int osCodeOf(const winhost::OSVERSIONINFOEX& version);

// Asks the system: the extended record first, then the basic one; unknown when both fail.
int currentOsCode();

bool isAdapterWorking(int osCode, std::string_view hardwareId);
bool showWirelessDialog(int osCode, std::string_view hardwareId);

// The context-menu command of a connection that opens its wireless dialog.
constexpr unsigned wirelessDialogCommand = 24;

}  // namespace hostinfo
