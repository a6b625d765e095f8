// The process behind orbx-hostd's built-in services ("svchost.exe" in their ImagePath): a plain
// service that runs until it is told to stop. What the service decides is kept by the daemon
// (see wzc.h).
#pragma once

#include <string>

namespace hostd {

int run_service_host(const std::string& name);

}  // namespace hostd
