/*
 * Keeps per-path reference counts as REG_DWORD values under sharedDllsKey in HKEY_LOCAL_MACHINE,
 * reads a file's fixed version, and creates or deletes the driver's kernel service. Install raises
 * the count through increaseShareCount, which creates the key if needed; uninstall lowers it
 * through decreaseShareCount, which never creates it. Service creation and deletion each open the
 * service manager and take the database lock with the caller's timeout before touching the
 * service. Failures surface as raised Windows errors, while expected codes such as absent values
 * or existing and missing services are handled as normal outcomes.
 */
#include "utils.h"

#include "izelprot.h"

#include "zelutils/errors.h"
#include "zelutils/handles.h"
#include "zelutils/logger.h"
#include "zelutils/service_handles.h"
#include "zelutils/tools.h"
#include "zelutils/winutils.h"

#include "winhost/error.h"
#include "winhost/registry.h"
#include "winhost/service.h"
#include "winhost/version.h"

#include <algorithm>
#include <vector>

namespace izelprot {

using namespace winhost;
using zelutils::ZelLogSeverity;

namespace {

// Start and stop, for Everyone.
constexpr DWORD everyoneRights = SERVICE_START | SERVICE_STOP;
static_assert(everyoneRights == 48);

// create selects RegCreateKeyEx, used when raising the count. Lowering only opens the key, so a
// machine without it reports ERROR_FILE_NOT_FOUND instead of gaining an empty key.
zelutils::RegistryKey openSharedDlls(bool create)
{
    HKEY key = nullptr;
    const LONG e = create ? RegCreateKeyEx(HKEY_LOCAL_MACHINE, sharedDllsKey,
                                           KEY_QUERY_VALUE | KEY_SET_VALUE, &key, nullptr)
                          : RegOpenKeyEx(HKEY_LOCAL_MACHINE, sharedDllsKey,
                                         KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (e != ERROR_SUCCESS)
        zelutils::raiseWindowsError(static_cast<DWORD>(e));
    return zelutils::RegistryKey(key);
}

// The count, or 0 when the value is absent.
DWORD readCount(HKEY key, const std::string& path)
{
    DWORD count = 0;
    DWORD type = 0;
    DWORD size = sizeof count;
    const LONG e = RegQueryValueEx(key, path, &type, reinterpret_cast<BYTE*>(&count), &size);
    if (e == ERROR_FILE_NOT_FOUND)
        return 0;
    if (e != ERROR_SUCCESS)
        zelutils::raiseWindowsError(static_cast<DWORD>(e));
    // A value of another type or length, such as a REG_SZ, is rejected rather than reinterpreted
    // as a count.
    if (type != REG_DWORD || size != sizeof count)
        zelutils::raiseWindowsError(ERROR_INVALID_DATA);
    return count;
}

void writeCount(HKEY key, const std::string& path, DWORD count)
{
    const LONG e = RegSetValueEx(key, path, REG_DWORD, reinterpret_cast<const BYTE*>(&count),
                                 sizeof count);
    if (e != ERROR_SUCCESS)
        zelutils::raiseWindowsError(static_cast<DWORD>(e));
}

// Needs a handle opened with READ_CONTROL and WRITE_DAC, as createService requests. Reads the
// current DACL, appends one entry for Everyone and writes it back, so existing entries stay. A
// failure is logged and swallowed, so creating the service still succeeds.
void grantEveryoneStartStop(SC_HANDLE service, const std::string& name)
{
    ZEL_LOG(logFacility, ZelLogSeverity::Debug,
            "Replacing the Security Descriptor on the %s Service...", name.c_str());
    try {
        ServiceSecurity security;
        zelutils::check(QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, &security));
        security.dacl.push_back({"Everyone", everyoneRights});
        zelutils::check(SetServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, security));
    } catch (const zelutils::win32_error& e) {
        // The service works without the entry; only a limited user cannot start it.
        ZEL_LOG(logFacility, ZelLogSeverity::Error,
                "While replacing the Security Descriptor, we encountered the error '%s'.",
                e.what());
        return;
    }
    ZEL_LOG(logFacility, ZelLogSeverity::Debug,
            "Replacing the Security Descriptor on the %s Service...done.", name.c_str());
}

zelutils::ServiceHandle openManager()
{
    zelutils::ServiceHandle manager(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        zelutils::raiseWindowsError();
    return manager;
}

}  // namespace

std::uint64_t fileVersion(const std::string& path)
{
    DWORD handle = 0;
    // A file without a version resource gives size 0 and raises the last Windows error.
    const DWORD size = GetFileVersionInfoSize(path.c_str(), &handle);
    if (size == 0)
        zelutils::raiseWindowsError();
    std::vector<std::uint8_t> block(size);
    zelutils::check(GetFileVersionInfo(path.c_str(), handle, size, block.data()));
    void* record = nullptr;
    UINT length = 0;
    // The root query "\\" yields the fixed VS_FIXEDFILEINFO block; a shorter record is treated as
    // missing version data.
    if (!VerQueryValue(block.data(), "\\", &record, &length) || length < sizeof(VS_FIXEDFILEINFO))
        zelutils::raiseWindowsError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    VS_FIXEDFILEINFO info;
    std::copy_n(static_cast<const std::uint8_t*>(record), sizeof info,
                reinterpret_cast<std::uint8_t*>(&info));
    return static_cast<std::uint64_t>(info.dwFileVersionMS) << 32 | info.dwFileVersionLS;
}

DWORD increaseShareCount(const std::string& path)
{
    const zelutils::RegistryKey key = openSharedDlls(true);
    // An absent value reads as 0, so the first install stores 1.
    const DWORD count = readCount(key.get(), path) + 1;
    writeCount(key.get(), path, count);
    return count;
}

DWORD decreaseShareCount(const std::string& path)
{
    zelutils::RegistryKey key;
    try {
        key = openSharedDlls(false);
    } catch (const zelutils::win32_error& e) {
        if (e.code() == ERROR_FILE_NOT_FOUND)
            return 0;  // no count was ever kept on this machine
        throw;
    }
    // Example: a stored 3 becomes 2 and returns 2, and a stored 1 removes the value and returns 0.
    // An absent key or value returns 0 without writing, which uninstall takes as the last
    // reference.
    const DWORD count = readCount(key.get(), path);
    if (count == 0)
        return 0;
    if (count > 1) {
        writeCount(key.get(), path, count - 1);
        return count - 1;
    }
    // At 1 the value is deleted rather than set to 0, so the next readCount sees it as absent.
    if (const LONG e = RegDeleteValue(key.get(), path); e != ERROR_SUCCESS)
        zelutils::raiseWindowsError(static_cast<DWORD>(e));
    return 0;
}

void createService(DWORD lockTimeoutMs)
{
    const std::string name = serviceName();
    const std::string displayName = zelutils::loadStringResource(IDS_SERVICE_DISPLAY_NAME);
    const std::string path = driverPath();
    const zelutils::ServiceHandle manager = openManager();
    // The lock object lives until return, so the existence check and CreateService both run after
    // the lock is taken.
    const zelutils::ServiceLock lock = zelutils::lockServiceDatabase(manager.get(), lockTimeoutMs);

    // An existing service is left with its configuration unchanged and counts as success.
    if (zelutils::ServiceHandle existing(OpenService(manager.get(), name, SERVICE_QUERY_STATUS));
        existing) {
        ZEL_LOG(logFacility, ZelLogSeverity::Warn, "The %s service appears to exist already.",
                name.c_str());
        return;
    }
    // A failed open for any other reason, such as access denied, raises instead of attempting
    // creation.
    if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
        zelutils::raiseWindowsError();

    ZEL_LOG(logFacility, ZelLogSeverity::Info, "Installing the %s service (%s) at %s.",
            name.c_str(), displayName.c_str(), path.c_str());
    // A kernel driver started automatically at boot in load order group "PNP_TDI". The handle asks
    // for WRITE_DAC and READ_CONTROL so grantEveryoneStartStop can read and rewrite its DACL.
    const zelutils::ServiceHandle service(CreateService(
        manager.get(), name, displayName, GENERIC_EXECUTE | WRITE_DAC | READ_CONTROL,
        SERVICE_KERNEL_DRIVER, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path, "PNP_TDI", nullptr,
        nullptr, nullptr, nullptr));
    if (!service)
        zelutils::raiseWindowsError();
    ZEL_LOG(logFacility, ZelLogSeverity::Debug, "The service has been created.");
    grantEveryoneStartStop(service.get(), name);
}

void deleteService(DWORD lockTimeoutMs)
{
    const std::string name = serviceName();
    const zelutils::ServiceHandle manager = openManager();
    const zelutils::ServiceLock lock = zelutils::lockServiceDatabase(manager.get(), lockTimeoutMs);

    // Opened with DELETE only. A missing service is a warning, not an error, so uninstall
    // tolerates a service removed earlier.
    const zelutils::ServiceHandle service(OpenService(manager.get(), name, DELETE));
    if (!service) {
        if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
            zelutils::raiseWindowsError();
        ZEL_LOG(logFacility, ZelLogSeverity::Warn, "The %s service appears not to exist.",
                name.c_str());
        return;
    }
    ZEL_LOG(logFacility, ZelLogSeverity::Debug, "Deleting the QVEPROT5 Servce...");
    // DeleteService only marks the service for deletion. A second call while it is still marked
    // gets ERROR_SERVICE_MARKED_FOR_DELETE, which is logged and not raised.
    if (!DeleteService(service.get())) {
        if (GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
            zelutils::raiseWindowsError();
        ZEL_LOG(logFacility, ZelLogSeverity::Error,
                "This %s service has been marked for deletion; we can't delete it again!",
                name.c_str());
    }
    ZEL_LOG(logFacility, ZelLogSeverity::Debug, "Deleting the QVEPROT5 Servce...done.");
}

std::string driverPath()
{
    // The file name and the service name both come from string resources, so install and uninstall
    // agree by reading the same resources.
    return zelutils::systemDirectory() + "\\" + zelutils::loadStringResource(IDS_DRIVER_FILE);
}

std::string serviceName()
{
    return zelutils::loadStringResource(IDS_SERVICE_NAME);
}

}  // namespace izelprot
