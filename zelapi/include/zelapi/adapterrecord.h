// An adapter as its network-class registry key describes it.
#pragma once

#include "zelapi/zelapi.h"

#include "winhost/host.h"
#include "winhost/registry.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zelapi {

struct AdapterRecord {
    std::int32_t busType = -1;       // "BusType"; -1 when absent
    std::string driverDate;
    std::string driverDesc;          // the display name
    std::string keyPath;             // below HKEY_LOCAL_MACHINE: class path "\" subkey
    std::string driverVersion;
    std::string componentId;         // required
    std::string netCfgInstanceId;    // required; empty when either required value is absent
    std::string providerName;
    bool vxk3x = false;              // third-generation chip: its configuration can be changed
};

// Reads the record from an open class subkey. Without "ComponentId" or "NetCfgInstanceId" the
// other values are not read. Raises the Windows error of a failing read and a conversion error
// for a "BusType" that is not an integer.
AdapterRecord readAdapterRecord(winhost::HKEY key, const std::string& keyPath);

// The network class key below HKEY_LOCAL_MACHINE for this version of the system; none for an
// unsupported one.
std::optional<std::string> networkClassPath(const winhost::OSVERSIONINFOEX& version);

// The record of the class subkey whose "NetCfgInstanceId" equals `netCfgInstanceId`, ignoring
// case; raises the Windows error ERROR_FILE_NOT_FOUND when there is none.
AdapterRecord findAdapterByInstanceId(const std::string& classPath,
                                      const std::string& netCfgInstanceId);

// The description the listing exports hand out: zero-filled, each text cut to its field.
tZELAPI_ADAPTER_DESCRIPTION describeAdapter(const AdapterRecord& record);

}  // namespace zelapi
