// The protocol driver's control device as the library reaches it: open it, send it control
// requests, wait for the ones that complete later, close it. The machine's device is one backend;
// tests put in their own to make it answer as the real one rarely does.
#pragma once

#include "winhost/device_io.h"
#include "winhost/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelapi {

// The control codes of the protocol driver (device type 0x8000, buffered, any access).
constexpr winhost::DWORD IOCTL_PROTOCOL_BIND = 0x80000000;      // adapter device name in
constexpr winhost::DWORD IOCTL_PROTOCOL_ACTIVATE = 0x80000008;  // the same name, for management
constexpr winhost::DWORD IOCTL_NDIS_REQUEST = 0x80000010;       // one request block in and out

constexpr winhost::DWORD NDIS_REQUEST_QUERY = 0;
constexpr winhost::DWORD NDIS_REQUEST_SET = 1;

// One OID query or set as the driver carries it out; updated in place by the driver.
struct NdisRequestBlock {
    std::uint32_t status;              // the driver's NDIS status
    std::uint8_t reserved[16];         // the driver's
    std::uint32_t requestType;         // NDIS_REQUEST_QUERY or NDIS_REQUEST_SET
    std::uint32_t oid;
    std::uint32_t informationBuffer;   // names the caller's buffer; filled by the device
    std::uint32_t informationLength;
    std::uint32_t bytesDone;           // written (query) or read (set) by the driver
    std::uint32_t bytesNeeded;         // what the OID needs, from the driver
    std::uint8_t reserved2[512];
};
static_assert(sizeof(NdisRequestBlock) == 556);
static_assert(offsetof(NdisRequestBlock, reserved) == 4);
static_assert(offsetof(NdisRequestBlock, requestType) == 20);
static_assert(offsetof(NdisRequestBlock, oid) == 24);
static_assert(offsetof(NdisRequestBlock, informationBuffer) == 28);
static_assert(offsetof(NdisRequestBlock, informationLength) == 32);
static_assert(offsetof(NdisRequestBlock, bytesDone) == 36);
static_assert(offsetof(NdisRequestBlock, bytesNeeded) == 40);
static_assert(offsetof(NdisRequestBlock, reserved2) == 44);

// The overlapped record of one request: hEvent (manual reset) is signalled when it completes.
// The other members belong to the device.
using Overlapped = winhost::OVERLAPPED;

// Every call but close reports failure with FALSE (INVALID_HANDLE_VALUE for open) and the
// calling thread's last error. A request that completes later fails with ERROR_IO_PENDING; its
// outcome comes from overlappedResult, which waits for it.
class ProtocolDevice {
public:
    virtual ~ProtocolDevice() = default;

    // Opens the control device at `path` for reading and writing, unshared, as an existing
    // device, for overlapped requests without buffering.
    virtual winhost::HANDLE open(const char* path) = 0;

    // A control request that only sends `input` (bind, activate).
    virtual winhost::BOOL control(winhost::HANDLE device, winhost::DWORD code, const void* input,
                                  winhost::DWORD inputBytes, Overlapped* overlapped) = 0;

    // IOCTL_NDIS_REQUEST: the block goes in and comes back updated, 556 bytes each way. The
    // device names `buffer` (block->informationLength bytes, possibly none) in the block's
    // informationBuffer field, and the driver reads or writes it there.
    virtual winhost::BOOL ndisRequest(winhost::HANDLE device, NdisRequestBlock* block,
                                      void* buffer, Overlapped* overlapped) = 0;

    // Waits for the pending request of `overlapped`; TRUE when it succeeded.
    virtual winhost::BOOL overlappedResult(winhost::HANDLE device, Overlapped* overlapped,
                                           winhost::DWORD* transferred) = 0;

    virtual void close(winhost::HANDLE device) = 0;
};

// The machine's protocol driver, reached through the host's device I/O.
std::shared_ptr<ProtocolDevice> machineProtocolDevice();

}  // namespace zelapi
