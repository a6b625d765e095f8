/*
 * Opens the protocol driver's control device, binds it to one adapter by that adapter's device
 * name and optionally activates the binding. It then carries NDIS query and set requests through
 * such a binding and turns the driver's answers into zelapi errors. openAndBind hands the handle
 * to its caller only after every step has succeeded; on any earlier exit OpenDevice closes it.
 * Each bind or request gets its own RequestEvent, whose overlapped record serves both the
 * immediate and the pending path, and bind and activation share one. queryOid and setOid both go
 * through makeNdisRequest, which refuses a missing or closed binding before sending anything.
 */
#include "transport.h"

#include "zelapi/adaptermon.h"
#include "callermemory.h"
#include "requestdump.h"

#include "zelutils/errors.h"
#include "zelutils/handles.h"
#include "zelutils/logger.h"
#include "zelutils/tools.h"
#include "zelutils/winutils.h"

#include "winhost/clock.h"
#include "winhost/error.h"
#include "winhost/sync.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace zelapi {

using namespace winhost;
using zelutils::ZelLogSeverity;
using zelutils::zelapi_error;

namespace {

constexpr const char* bindFacility = "zelutils.adaptermon.adaptermon";
// Room for the device name and its terminator; a name of 260 characters or more is cut to 260
// bytes.
constexpr std::size_t deviceNameBuffer = 260;

// A query reports both length statuses as BadBufferLength, while a set reports them as NdisFailure
// like any other nonzero status.
constexpr DWORD NDIS_STATUS_INVALID_LENGTH = 0xC0010014;
constexpr DWORD NDIS_STATUS_BUFFER_TOO_SHORT = 0xC0010016;

// Closes the device handle on every way out unless it is handed on.
class OpenDevice {
public:
    OpenDevice(ProtocolDevice& device, HANDLE handle) : device_(device), handle_(handle) {}
    ~OpenDevice() { close(); }
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;

    HANDLE get() const { return handle_; }
    // Handing the handle on leaves INVALID_HANDLE_VALUE behind, so the destructor closes nothing.
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    void close()
    {
        // Closing twice is harmless because the handle is cleared as it is closed.
        if (handle_ != INVALID_HANDLE_VALUE)
            device_.close(std::exchange(handle_, INVALID_HANDLE_VALUE));
    }

private:
    ProtocolDevice& device_;
    HANDLE handle_;
};

// A manual-reset, unsignalled, unnamed event in a zeroed overlapped record.
struct RequestEvent {
    RequestEvent() : event(CreateEvent(TRUE, FALSE, nullptr))
    {
        // A failed CreateEvent is raised with the last Windows error, so a constructed
        // RequestEvent always holds an event.
        if (!event)
            zelutils::raiseWindowsError();
        // The overlapped record points at the owned event, so it is usable only while this struct
        // lives.
        overlapped.hEvent = event.get();
    }
    zelutils::KernelHandle event;
    Overlapped overlapped{};
};

HANDLE openControlDevice(ProtocolDevice& device)
{
    // The prefix and the service name form the Win32 path of the driver's control device.
    const std::string path = std::string("\\\\.\\") + protocolDriverService;
    HANDLE handle = device.open(path.c_str());
    if (handle != INVALID_HANDLE_VALUE)
        return handle;
    // A failed first open leads to starting the service, waiting up to serviceStartLimitMs. The
    // open is then tried once more, and the last Windows error is raised if that fails too.
    zelutils::ensureServiceRunning(protocolDriverService, serviceStartLimitMs);
    handle = device.open(path.c_str());
    if (handle == INVALID_HANDLE_VALUE)
        zelutils::raiseWindowsError();
    return handle;
}

void warnControlFailed(DWORD error)
{
    ZEL_LOG(bindFacility, ZelLogSeverity::Warn,
            "WARNING: DeviceIoControl failed with 0x%08x; skipping this device.", error);
}

void warnWaitFailed(DWORD error)
{
    ZEL_LOG(bindFacility, ZelLogSeverity::Warn,
            "WARNING: GetOverlappedResult failed with 0x%08x; skipping this device.", error);
}

// Binds the handle, retrying while the driver answers ERROR_ARENA_TRASHED. False when the bind
// failed (logged as the driver answered).
bool bind(ProtocolDevice& device, HANDLE handle, const char* name, DWORD nameBytes,
          Overlapped& overlapped)
{
    // attempt counts the trashed answers so far, so the first warning reads #0. After bindRetries
    // + 1 trashed answers the bind gives up.
    for (int attempt = 0;;) {
        if (device.control(handle, IOCTL_PROTOCOL_BIND, name, nameBytes, &overlapped))
            return true;
        const DWORD error = GetLastError();
        // An immediate refusal is warned about; only ERROR_IO_PENDING leads on to the wait.
        if (error != ERROR_IO_PENDING) {
            warnControlFailed(error);
            return false;
        }
        DWORD transferred = 0;
        if (device.overlappedResult(handle, &overlapped, &transferred))
            return true;
        // A late failure other than a trashed arena ends the bind without any warning.
        if (GetLastError() != ERROR_ARENA_TRASHED)
            return false;
        ZEL_LOG(bindFacility, ZelLogSeverity::Warn,
                "WARNING: GetOverlappedResult failed with ERROR_ARENA_TRASHED while attempting to "
                "bind.  This was attempt #%d.",
                attempt);
        // Checked before sleeping, so pauses fall only between tries and none follows the last
        // one.
        if (++attempt > bindRetries)
            return false;
        Sleep(bindRetrySleepMs);
    }
}

bool activateBinding(ProtocolDevice& device, HANDLE handle, const char* name, DWORD nameBytes,
                     Overlapped& overlapped)
{
    // Unlike bind, activation is tried once, and a late failure is warned about as well.
    if (device.control(handle, IOCTL_PROTOCOL_ACTIVATE, name, nameBytes, &overlapped))
        return true;
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        warnControlFailed(error);
        return false;
    }
    DWORD transferred = 0;
    if (device.overlappedResult(handle, &overlapped, &transferred))
        return true;
    error = GetLastError();
    warnWaitFailed(error);
    return false;
}

}  // namespace

std::string adapterDeviceName(const std::string& netCfgInstanceId)
{
    return "\\device\\" + netCfgInstanceId;
}

HANDLE openAndBind(ProtocolDevice& device, const std::string& netCfgInstanceId, bool activate)
{
    // Declared first, so its destructor closes the handle on every return or exception below,
    // including a failure to create the event.
    OpenDevice handle(device, openControlDevice(device));
    RequestEvent request;

    const std::string name = adapterDeviceName(netCfgInstanceId);
    // Zero-filled, so a name shorter than the buffer is followed by its terminator.
    std::array<char, deviceNameBuffer> buffer{};
    std::memcpy(buffer.data(), name.data(), std::min(name.size(), buffer.size()));
    // The name and its terminator, within the buffer whatever the registry held.
    const auto nameBytes = static_cast<DWORD>(std::min(name.size() + 1, buffer.size()));
    ZEL_LOG(bindFacility, ZelLogSeverity::Info, "Attempting to bind '%s'.", name.c_str());

    // Bind and then activation send the same bytes and share one overlapped record.
    if (!bind(device, handle.get(), buffer.data(), nameBytes, request.overlapped))
        return INVALID_HANDLE_VALUE;
    if (activate && !activateBinding(device, handle.get(), buffer.data(), nameBytes, request.overlapped))
        return INVALID_HANDLE_VALUE;
    // Only the success path releases the handle, which gives the caller ownership of it.
    return handle.release();
}

NdisAnswer makeNdisRequest(const ManagementBinding* binding, DWORD requestType, DWORD oid,
                           void* buffer, DWORD length)
{
    RequestEvent request;
    // Zero-initialised, so status and byte counts read 0 unless the driver writes them.
    NdisRequestBlock block{};
    block.requestType = requestType;
    block.oid = oid;
    block.informationLength = length;

    // Any request type other than a query is announced as a set.
    if (requestType == NDIS_REQUEST_QUERY)
        ZEL_LOG("zelapi.ndis", ZelLogSeverity::Debug,
                "ZelApiLib::makeNdisRequest: Sending Query OID 0x%08x", oid);
    else
        ZEL_LOG("zelapi.ndis", ZelLogSeverity::Debug,
                "ZelApiLib::makeNdisRequest: Sending Set OID 0x%08x", oid);
    // Announced and dumped before the connection check, so a refused request still appears in the
    // debug log.
    if (buffer)
        logRequestBuffer(oid, buffer, length);
    // A null binding, a closed handle or a null device all count as not connected, and nothing is
    // sent.
    if (!binding || binding->handle == INVALID_HANDLE_VALUE || !binding->device)
        ZEL_THROW_ZELAPI(zelapi_error::NotConnected);

    ProtocolDevice& device = *binding->device;
    // The driver answers inside the block. An immediate success skips the wait, ERROR_IO_PENDING
    // waits for completion, and any other failure is raised as a Windows error.
    if (!device.ndisRequest(binding->handle, &block, buffer, &request.overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING)
            zelutils::raiseWindowsError();
        DWORD transferred = 0;
        if (!device.overlappedResult(binding->handle, &request.overlapped, &transferred))
            zelutils::raiseWindowsError();
    }
    // The status is read from the block only after the request has completed, whichever path it
    // took.
    ZEL_LOG("zelapi.ndis", ZelLogSeverity::Debug, "On return, the NDIS statuscode is 0x%08x.",
            block.status);
    return {block.status, block.bytesDone, block.bytesNeeded};
}

void queryOid(const ManagementBinding* binding, DWORD oid, void* buffer, DWORD length,
              std::uint32_t* needed)
{
    const NdisAnswer answer = makeNdisRequest(binding, NDIS_REQUEST_QUERY, oid, buffer, length);
    // Copied before the status is examined, so a caller with too short a buffer still learns the
    // size it needs, for example 36 for the network name. An exception from the request leaves it
    // untouched.
    if (needed)
        copyToCaller(needed, &answer.bytesNeeded, sizeof answer.bytesNeeded);
    if (answer.status == 0)
        return;
    if (answer.status == NDIS_STATUS_INVALID_LENGTH || answer.status == NDIS_STATUS_BUFFER_TOO_SHORT)
        ZEL_THROW_ZELAPI(zelapi_error::BadBufferLength);
    ZEL_THROW_ZELAPI(zelapi_error::NdisFailure);
}

void setOid(const ManagementBinding* binding, DWORD oid, void* buffer, DWORD length)
{
    const NdisAnswer answer = makeNdisRequest(binding, NDIS_REQUEST_SET, oid, buffer, length);
    // For a set, any nonzero status is an NDIS failure, the length statuses included.
    if (answer.status != 0)
        ZEL_THROW_ZELAPI(zelapi_error::NdisFailure);
}

}  // namespace zelapi
