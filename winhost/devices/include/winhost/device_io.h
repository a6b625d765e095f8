// Device I/O: control devices opened by their Windows path "\\.\NAME", device I/O controls with
// overlapped completion, waiting for and cancelling them. The devices are served by orbx-hostd
// (the protocol driver's "QVEPROT5" while its service runs); a control completes at once or as
// pending I/O, so callers meet both paths.
//
// Handles are per process and thread-safe: several threads may have controls in flight on one
// handle. Closing the handle cancels its pending I/O and waits for it to end.
#pragma once

#include "winhost/handles.h"
#include "winhost/service.h"  // GENERIC_READ, GENERIC_WRITE
#include "winhost/types.h"

#include <cstdint>
#include <string_view>

namespace winhost {

using ULONG_PTR = std::uintptr_t;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;

// Internal while an I/O runs; HasOverlappedIoCompleted tests for it.
constexpr ULONG_PTR STATUS_PENDING = 0x103;

// The caller keeps the record (and the buffers of the call) alive until the I/O completes.
// Internal: STATUS_PENDING while in progress, then 0, or 0xE0000000 | the Windows error;
// InternalHigh: the bytes transferred. hEvent, when not null, is reset when the I/O starts and
// set when it completes.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

inline bool HasOverlappedIoCompleted(const OVERLAPPED* ov)
{
    return ov->Internal != STATUS_PENDING;
}

// Opens a device by its path "\\.\NAME". Any other path fails with ERROR_PATH_NOT_FOUND; a
// device that does not exist (or whose driver is not running) with ERROR_FILE_NOT_FOUND. With
// FILE_FLAG_OVERLAPPED controls may complete as pending. Access, sharing, security and template
// are accepted as Windows takes them and not enforced. INVALID_HANDLE_VALUE on failure.
HANDLE CreateFile(const char* path, DWORD access, DWORD share_mode, void* security,
                  DWORD disposition, DWORD flags, HANDLE template_file);

// One control. Without `overlapped` (or on a handle opened without FILE_FLAG_OVERLAPPED) it
// returns when the control completes. With it, it answers TRUE when the control completed at once
// (the event is set), or FALSE with ERROR_IO_PENDING: the result comes through
// GetOverlappedResult. `bytes_returned` is needed without `overlapped`.
// For the protocol driver's IOCTL_NDIS_REQUEST the request block's information buffer field is a
// BufferRef value: the named buffer is carried to the driver and the answer written back.
BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD in_size, void* out,
                     DWORD out_size, DWORD* bytes_returned, OVERLAPPED* overlapped);

// The result of an overlapped control. While it is pending: with `wait` waits for it (on the
// event, or on the handle when the record has none); without, fails with ERROR_IO_INCOMPLETE.
// A failed control fails here with its error.
BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* bytes_transferred,
                         BOOL wait);

// Cancels the calling thread's pending controls on the handle; they complete with
// ERROR_OPERATION_ABORTED.
BOOL CancelIo(HANDLE device);

// A buffer named in a request block. The block's address field is 32 bits wide (the layout of a
// 32-bit system), so in this process a buffer is named there by the value of a BufferRef, which
// stands for the buffer's address while the BufferRef lives. nullptr gives the value 0.
class BufferRef {
public:
    explicit BufferRef(void* buffer);
    ~BufferRef();
    BufferRef(const BufferRef&) = delete;
    BufferRef& operator=(const BufferRef&) = delete;

    std::uint32_t value() const { return value_; }

private:
    std::uint32_t value_;
};

// ---- for tests -------------------------------------------------------------------------------

// Makes the device misbehave: the next `count` controls with this control code (0: any) complete
// pending after `delay_ms` (0: at once) and fail with `error` instead of running when it is not 0.
// count 0 puts the device right. Errors of an unreachable daemon: see winhost/hostd_client.h.
DWORD set_device_fault(std::string_view device, DWORD code, DWORD count, DWORD delay_ms,
                       DWORD error);

}  // namespace winhost
