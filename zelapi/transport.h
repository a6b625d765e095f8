// The OID request transport: binding a handle of the protocol driver to one adapter, and sending
// OID queries and sets as request blocks on the managed adapter's handle.
#pragma once

#include "zelapi/protocoldevice.h"

#include "winhost/types.h"

#include <cstdint>
#include <string>

namespace zelapi {

struct ManagementBinding;

constexpr const char* protocolDriverService = "QVEPROT5";
constexpr winhost::DWORD serviceStartLimitMs = 5000;
constexpr winhost::DWORD bindRetrySleepMs = 250;
constexpr int bindRetries = 3;

// "\device\" and the adapter's NetCfgInstanceId, as the driver names adapters.
std::string adapterDeviceName(const std::string& netCfgInstanceId);

// Opens the control device (starting the driver's service when it cannot be opened) and binds
// the handle to the adapter, readied for management when `activate` is set. INVALID_HANDLE_VALUE
// when the adapter cannot be bound (not present, not bound to the protocol); raises the Windows
// error when the device cannot be opened at all or no event can be made.
winhost::HANDLE openAndBind(ProtocolDevice& device, const std::string& netCfgInstanceId,
                            bool activate);

// The driver's answer to one request.
struct NdisAnswer {
    winhost::DWORD status = 0;
    winhost::DWORD bytesDone = 0;
    winhost::DWORD bytesNeeded = 0;
};

// Sends one request block on the binding's handle and waits for the answer. Logs the request
// and the buffer (keys masked) first, then raises zelapi_error NotConnected when there is no
// binding, or the Windows error of a failed request. `buffer` may be caller memory.
NdisAnswer makeNdisRequest(const ManagementBinding* binding, winhost::DWORD requestType,
                           winhost::DWORD oid, void* buffer, winhost::DWORD length);

// A query: `needed` (caller memory, may be null) receives the bytes needed once the driver has
// answered, whatever the status. Raises BadBufferLength for the two length statuses and
// NdisFailure for any other failure.
void queryOid(const ManagementBinding* binding, winhost::DWORD oid, void* buffer,
              winhost::DWORD length, std::uint32_t* needed);

// A set: raises NdisFailure for any status but success.
void setOid(const ManagementBinding* binding, winhost::DWORD oid, void* buffer,
            winhost::DWORD length);

}  // namespace zelapi
