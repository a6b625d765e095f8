/*
 * Reads network adapter descriptions from the registry's network class key and turns them into the
 * records and public descriptions this library hands out. readAdapterRecord fills an AdapterRecord
 * from one adapter subkey, and findAdapterByInstanceId walks the class key to find the subkey
 * whose instance id matches. networkClassPath picks the class key from the platform and major
 * version. describeAdapter copies a record into the fixed-size description, mapping the registry
 * bus type to the description's bus numbers.
 */
#include "zelapi/adapterrecord.h"

#include "chipconfig.h"

#include "zelutils/errors.h"
#include "zelutils/handles.h"
#include "zelutils/winutils.h"

#include "winhost/error.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <cstring>

namespace zelapi {

using namespace winhost;

namespace {

constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr std::int32_t busTypeUsbChip = 15;

std::string text(HKEY key, const char* name)
{
    // A missing value reads as the empty string.
    return zelutils::readRegistryText(key, name, "");
}

bool isVxk3x(HKEY key, const AdapterRecord& record)
{
    // regex_search with the leading ^ accepts a component id that only begins with the PCI prefix,
    // in any letter case.
    static const boost::regex pciChip(R"(^PCI\\VEN_6A1F&DEV_0002)", boost::regex::icase);
    if (boost::regex_search(record.componentId, pciChip))
        return true;
    // A multi-string reads as its first string.
    return text(key, "HardwareID") == "QVE0000" && record.busType == busTypeUsbChip;
}

// Copies at most N bytes and leaves the rest of the field as it was, so a value of N bytes or more
// fills the field with no terminator.
template <std::size_t N>
void copyField(char (&field)[N], const std::string& value)
{
    std::memcpy(field, value.data(), std::min(N, value.size()));
}

}  // namespace

AdapterRecord readAdapterRecord(HKEY key, const std::string& keyPath)
{
    AdapterRecord record;
    record.keyPath = keyPath;
    const auto componentId = zelutils::readRegistryTextIfPresent(key, "ComponentId");
    const auto instanceId = zelutils::readRegistryTextIfPresent(key, "NetCfgInstanceId");
    // Without both ids the record holds only its key path, with every other field left at its
    // default.
    if (!componentId || !instanceId)
        return record;
    record.componentId = *componentId;
    record.netCfgInstanceId = *instanceId;
    // BusType is read as text and converted; when absent, busType keeps its default.
    if (const auto busType = zelutils::readRegistryTextIfPresent(key, "BusType"))
        record.busType = integerFromText("BusType", *busType);
    record.driverDate = text(key, "DriverDate");
    record.driverDesc = text(key, "DriverDesc");
    record.driverVersion = text(key, "DriverVersion");
    record.providerName = text(key, "ProviderName");
    record.vxk3x = isVxk3x(key, record);
    return record;
}

std::optional<std::string> networkClassPath(const OSVERSIONINFOEX& version)
{
    // Checked before the NT test, so platform 1 gets its own path.
    if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
        return "System\\CurrentControlSet\\Services\\Class\\Net";
    if (version.dwPlatformId != VER_PLATFORM_WIN32_NT)
        return std::nullopt;
    // Major version 5 gets the class key named by a GUID. Every other NT version falls through to
    // the NetworkCards key.
    if (version.dwMajorVersion == 5)
        return "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
    return "Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards";
}

AdapterRecord findAdapterByInstanceId(const std::string& classPath,
                                      const std::string& netCfgInstanceId)
{
    HKEY opened = nullptr;
    if (const LONG error = RegOpenKeyEx(HKEY_LOCAL_MACHINE, classPath, KEY_READ, &opened))
        zelutils::raiseWindowsError(static_cast<DWORD>(error));
    const zelutils::RegistryKey classKey(opened);
    for (DWORD index = 0;; ++index) {
        char name[257];
        DWORD nameLength = sizeof name;
        const LONG error = RegEnumKeyEx(classKey.get(), index, name, &nameLength);
        if (error == static_cast<LONG>(ERROR_NO_MORE_ITEMS))
            break;
        if (error)
            zelutils::raiseWindowsError(static_cast<DWORD>(error));
        HKEY sub = nullptr;
        if (const LONG openError = RegOpenKeyEx(classKey.get(), name, KEY_READ, &sub))
            zelutils::raiseWindowsError(static_cast<DWORD>(openError));
        const zelutils::RegistryKey subKey(sub);
        const auto id = zelutils::readRegistryTextIfPresent(subKey.get(), "NetCfgInstanceId");
        // Ids are compared case-insensitively, and the first matching subkey wins. Subkeys without
        // an instance id are skipped.
        if (id && boost::iequals(*id, netCfgInstanceId))
            return readAdapterRecord(subKey.get(), classPath + "\\" + name);
    }
    // Reached only when no subkey matched: the search is reported as ERROR_FILE_NOT_FOUND.
    zelutils::raiseWindowsError(ERROR_FILE_NOT_FOUND);
}

tZELAPI_ADAPTER_DESCRIPTION describeAdapter(const AdapterRecord& record)
{
    tZELAPI_ADAPTER_DESCRIPTION description;
    // Zeroing the whole description lets copyField leave a terminator after any text shorter than
    // its field.
    std::memset(&description, 0, sizeof description);
    description.m_dwSize = sizeof description;
    // Only bus types 5, 8 and 15 have a number of their own, 1, 2 and 3. For example, bus type 15
    // gives 3, and any other value gives 0.
    switch (record.busType) {
    case 5:
        description.m_nBusType = 1;
        break;
    case 8:
        description.m_nBusType = 2;
        break;
    case 15:
        description.m_nBusType = 3;
        break;
    default:
        description.m_nBusType = 0;
        break;
    }
    copyField(description.m_lpszComponentId, record.componentId);
    copyField(description.m_lpszDriverDate, record.driverDate);
    copyField(description.m_lpszDriverDesc, record.driverDesc);
    copyField(description.m_lpszDriverVersion, record.driverVersion);
    copyField(description.m_lpszNetCfgInstanceId, record.netCfgInstanceId);
    copyField(description.m_lpszProviderName, record.providerName);
    return description;
}

}  // namespace zelapi
