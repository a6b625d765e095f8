/*
 * Lowers the driver's shared-file count. Only when no other install still counts on the driver
 * does it delete the service and then the driver file in the system directory. Failures raise
 * Windows errors, except for a file that is already gone.
 */
#include "izelprot.h"
#include "utils.h"

#include "zelutils/errors.h"
#include "zelutils/logger.h"
#include "zelutils/winutils.h"

#include "winhost/error.h"
#include "winhost/files.h"

namespace izelprot {

using namespace winhost;
using zelutils::ZelLogSeverity;

void uninstall(DWORD lockTimeoutMs)
{
    ZEL_LOG(logFacility, ZelLogSeverity::Info,
            "Uninstalling the Zelta Networks Protocol Driver...");
    const std::string path = driverPath();
    // The count goes first: when it cannot be written, nothing else is touched.
    const DWORD count = decreaseShareCount(path);
    ZEL_LOG(logFacility, ZelLogSeverity::Warn, "The share count for %s is now %d.", path.c_str(),
            static_cast<int>(count));
    if (count == 0) {
        deleteService(lockTimeoutMs);
        // A read-only attribute makes DeleteFile fail, so it is cleared first. An unreadable
        // attribute skips this step and leaves DeleteFile to report.
        const DWORD attributes = GetFileAttributes(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributes(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        // A missing file counts as uninstalled, so a count that was already 0 still reaches this
        // line and succeeds.
        if (!DeleteFile(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
            zelutils::raiseWindowsError();
    }
    ZEL_LOG(logFacility, ZelLogSeverity::Info,
            "Uninstalling the Zelta Networks Protocol Driver...done.");
}

}  // namespace izelprot
