// The machine's protocol driver. The host does not offer the driver's control device yet, so the
// device cannot be opened.
#include "zelapi/protocoldevice.h"

#include "winhost/error.h"

namespace zelapi {

namespace {

using namespace winhost;

class MachineProtocolDevice : public ProtocolDevice {
public:
    HANDLE open(const char*) override
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    BOOL control(HANDLE, DWORD, const void*, DWORD, Overlapped*) override { return invalid(); }
    BOOL ndisRequest(HANDLE, NdisRequestBlock*, void*, Overlapped*) override { return invalid(); }
    BOOL overlappedResult(HANDLE, Overlapped*, DWORD*) override { return invalid(); }
    void close(HANDLE) override {}

private:
    static BOOL invalid()
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
};

}  // namespace

std::shared_ptr<ProtocolDevice> machineProtocolDevice()
{
    return std::make_shared<MachineProtocolDevice>();
}

}  // namespace zelapi
