/*
 * Installs the driver in three steps. It writes the carried image to a temporary file and copies
 * it over the installed driver only when that file is missing or carries an older file version. It
 * then calls createService and increaseShareCount, and logs the new count. TemporaryImage ties the
 * temporary file to a scope, so the file is deleted before the service step and also during
 * unwinding when a step raises. replaceDriver stops the service, clears a read-only attribute,
 * deletes the old file and copies the new one, passing each call that must succeed through
 * zelutils::check. Any raised error goes up to the caller unhandled.
 */
#include "izelprot.h"
#include "utils.h"

#include "zelutils/errors.h"
#include "zelutils/logger.h"
#include "zelutils/tools.h"
#include "zelutils/winutils.h"

#include "winhost/files.h"

namespace izelprot {

using namespace winhost;
using zelutils::ZelLogSeverity;

namespace {

// The temporary copy of the carried image, deleted on every way out.
class TemporaryImage {
public:
    // The file name takes the prefix "izelp", which the tests rely on when they check that the
    // Temp folder holds nothing starting with "izel".
    TemporaryImage()
        : path_(zelutils::writeResourceToTemporaryFile(RT_PROTOCOLDRIVER, IDR_PROTOCOLDRIVER,
                                                       "izelp"))
    {
    }
    // The attributes are reset first because DeleteFile refuses a read-only file. Both results are
    // ignored so that the destructor cannot raise while an error is already unwinding.
    ~TemporaryImage()
    {
        SetFileAttributes(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFile(path_.c_str());
    }
    // Copying is disabled so that exactly one destructor deletes the file.
    TemporaryImage(const TemporaryImage&) = delete;
    TemporaryImage& operator=(const TemporaryImage&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool fileExists(const std::string& path)
{
    return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Replace when nothing is installed or the installed file is older; an equal version stays.
bool shouldReplace(const std::string& installed, const std::string& carried)
{
    // When no driver is installed, the carried image is always copied.
    if (!fileExists(installed))
        return true;
    return fileVersion(installed) < fileVersion(carried);
}

void replaceDriver(const std::string& installed, const std::string& carried)
{
    // The service is stopped before the delete, because a loaded driver keeps its file in use. The
    // tests expect a replaced driver's service to end up stopped.
    zelutils::stopService(serviceName(), 10000, true);
    if (fileExists(installed)) {
        const DWORD attributes = GetFileAttributes(installed.c_str());
        // Only the read-only bit is cleared and the other attributes are kept, since DeleteFile
        // fails on a read-only file.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            zelutils::check(
                SetFileAttributes(installed.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY));
        zelutils::check(DeleteFile(installed.c_str()));
    }
    // Passing TRUE makes CopyFile fail if the target exists. The target was deleted just above or
    // never existed.
    zelutils::check(CopyFile(carried.c_str(), installed.c_str(), TRUE));
}

}  // namespace

void install(DWORD lockTimeoutMs)
{
    ZEL_LOG(logFacility, ZelLogSeverity::Info, "Installing the Zelta Networks Protocol Driver...");
    const std::string path = driverPath();
    {
        // The inner scope ends before createService, so the temporary copy is removed before the
        // service and count are touched.
        const TemporaryImage image;
        if (shouldReplace(path, image.path()))
            replaceDriver(path, image.path());
    }
    createService(lockTimeoutMs);
    // The count is logged at Warn so that it passes the standard-output handler, which only shows
    // Warn and above.
    const DWORD count = increaseShareCount(path);
    ZEL_LOG(logFacility, ZelLogSeverity::Warn, "The share count for the file '%s' is now %d.",
            path.c_str(), static_cast<int>(count));
    ZEL_LOG(logFacility, ZelLogSeverity::Info,
            "Installing the Zelta Networks Protocol Driver...done.");
}

}  // namespace izelprot
