// The machine's protocol driver, through the host's device I/O.
#include "zelapi/protocoldevice.h"

#include "winhost/device_io.h"
#include "winhost/error.h"
#include "winhost/files.h"

namespace zelapi {

namespace {

using namespace winhost;

// Issues the protocol driver's controls directly on the device handle. Every control is
// overlapped, so a FALSE return with ERROR_IO_PENDING means the request is still running, and
// overlappedResult waits for it.
class MachineProtocolDevice : public ProtocolDevice {
public:
    HANDLE open(const char* path) override
    {
        // Share mode 0 opens the device exclusively, and the overlapped flag is what lets the
        // controls below take an Overlapped. On failure, CreateFile's INVALID_HANDLE_VALUE is
        // returned to the caller as it is.
        return CreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL,
                          nullptr);
    }

    BOOL control(HANDLE device, DWORD code, const void* input, DWORD inputBytes,
                 Overlapped* overlapped) override
    {
        DWORD returned = 0;
        // Input only: no output buffer is given, and the byte count written to returned is
        // dropped.
        return DeviceIoControl(device, code, const_cast<void*>(input), inputBytes, nullptr, 0,
                               &returned, overlapped);
    }

    BOOL ndisRequest(HANDLE device, NdisRequestBlock* block, void* buffer,
                     Overlapped* overlapped) override
    {
        BOOL done = FALSE;
        DWORD error = ERROR_SUCCESS;
        {
            // The block's 32-bit field names the buffer for as long as the control is issued.
            const BufferRef name(buffer);
            block->informationBuffer = name.value();
            DWORD returned = 0;
            // The block is both input and output, so the driver writes its reply into the same
            // block.
            done = DeviceIoControl(device, IOCTL_NDIS_REQUEST, block, sizeof *block, block,
                                   sizeof *block, &returned, overlapped);
            // The last error is read inside the scope and set again after it. This way the caller
            // sees DeviceIoControl's error, whatever the release of name at the end of the scope
            // does to it.
            error = GetLastError();
        }
        SetLastError(error);
        return done;
    }

    BOOL overlappedResult(HANDLE device, Overlapped* overlapped, DWORD* transferred) override
    {
        // TRUE makes this wait until the overlapped operation finishes.
        return GetOverlappedResult(device, overlapped, transferred, TRUE);
    }

    void close(HANDLE device) override { CloseHandle(device); }
};

}  // namespace

// Each call makes a new device object, which has no fields of its own.
std::shared_ptr<ProtocolDevice> machineProtocolDevice()
{
    return std::make_shared<MachineProtocolDevice>();
}

}  // namespace zelapi
