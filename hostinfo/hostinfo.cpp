// The exports. No failure leaves them as an exception: each answers 0 (or the unknown OS code).
#include "hostinfo/hostinfo.h"
#include "hostinfo_internal.h"

#include "winhost/version.h"

#include <mutex>

ORBX_EMBED_VERSION(1, 0, 0, 0);

namespace hostinfo {

int getIpInformation(const unsigned char* hardwareAddress, char* information);

namespace {

// The OS code does not change while the library is loaded. It is taken at the first call rather
// than at load: the host root of the process may be chosen after the library is loaded.
int osCode()
{
    static const int code = [] {
        try {
            return currentOsCode();
        } catch (...) {
            return HOSTINFO_OS_UNKNOWN;
        }
    }();
    return code;
}

// The utility asks from its window's thread and from its connection monitor.
std::mutex& ipLock()
{
    static std::mutex& lock = *new std::mutex;
    return lock;
}

}  // namespace

}  // namespace hostinfo

extern "C" {

HOSTINFO_EXPORT int ShowWZDlg(const char* hardwareId)
{
    if (!hardwareId)
        return 0;
    try {
        return hostinfo::showWirelessDialog(hostinfo::osCode(), hardwareId) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

HOSTINFO_EXPORT int IsAdapterWorking(const char* hardwareId)
{
    if (!hardwareId)
        return 0;
    try {
        return hostinfo::isAdapterWorking(hostinfo::osCode(), hardwareId) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

HOSTINFO_EXPORT int GetOSVersion(void)
{
    return hostinfo::osCode();
}

HOSTINFO_EXPORT int GetIpInformation(const unsigned char* hardwareAddress, char* information)
{
    if (!hardwareAddress || !information)
        return 0;
    const std::lock_guard guard(hostinfo::ipLock());
    try {
        return hostinfo::getIpInformation(hardwareAddress, information);
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
