// Restarting an adapter (disable, then enable) so that its driver reads its configuration anew.
#pragma once

#include <string>

namespace zelapi {

// The NetCfgInstanceId in brace-enclosed form; raises std::runtime_error "Invalid Net
// Configuration Instance Id" for anything but a GUID (braces optional).
std::string bracedInstanceId(const std::string& netCfgInstanceId);

// Disables, then enables, the first present device whose class key holds this NetCfgInstanceId
// (ignoring case); does nothing when no device has it. Raises the Windows error of a failing
// registry or device listing call, and std::runtime_error for a refused disable or enable.
void resetAdapter(const std::string& netCfgInstanceId);

}  // namespace zelapi
