/*
 * Implements the ICMP echo handle by giving each handle its own daemon connection and turning each
 * IcmpSendEcho into one echo request to orbx-hostd. The daemon's answer is then laid out as a
 * Windows reply record in the caller's buffer.
 */
#include "winhost/icmp.h"

#include "winhost/error.h"
#include "winhost/hostd_client.h"

#include <arpa/inet.h>

#include <cstring>
#include <memory>

namespace winhost {

namespace proto = winhost::hostd;

namespace {

// An echo handle: its own connection, since an echo may wait its whole timeout.
class IcmpFile final : public KernelObject {
public:
    proto::Connection connection;
};

}  // namespace

HANDLE IcmpCreateFile()
{
    auto file = std::make_shared<IcmpFile>();
    // The connection opens when the handle is created, so an unreachable daemon shows up as
    // INVALID_HANDLE_VALUE with the last error already set.
    if (DWORD e = file->connection.open(true)) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = insert_handle(file, 0);
    // insert_handle can return null; that is reported as INVALID_HANDLE_VALUE like any other
    // failure.
    return h ? h : INVALID_HANDLE_VALUE;
}

BOOL IcmpCloseHandle(HANDLE handle)
{
    // Only a handle that resolves to an echo object is passed on to CloseHandle.
    if (!object_from_handle<IcmpFile>(handle, 0))
        return FALSE;
    return CloseHandle(handle);
}

DWORD IcmpSendEcho(HANDLE handle, IPAddr destination, const void* request_data,
                   std::uint16_t request_size, const IP_OPTION_INFORMATION*, void* reply_buffer,
                   DWORD reply_size, DWORD timeout_ms)
{
    auto file = object_from_handle<IcmpFile>(handle, 0);
    if (!file)
        return 0;
    if (!reply_buffer || (!request_data && request_size) ||
        reply_size < sizeof(ICMP_ECHO_REPLY) + request_size + 8) {
        SetLastError(reply_buffer ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
        return 0;
    }
    proto::IcmpEchoRequest request;
    request.destination = ntohl(destination);
    request.timeout_ms = timeout_ms;
    if (request_size)
        request.data.assign(static_cast<const std::uint8_t*>(request_data),
                            static_cast<const std::uint8_t*>(request_data) + request_size);
    proto::IcmpEchoReply reply;
    // A call that timed out or got a malformed answer drops the connection, so a later echo on the
    // same handle reconnects here.
    if (!file->connection.is_open())
        if (DWORD e = file->connection.open(true)) {
            SetLastError(e);
            return 0;
        }
    // The margin lets the daemon's own timeout answer (IP_REQ_TIMED_OUT) arrive before the client
    // stops waiting.
    if (DWORD e = file->connection.call(request, reply, timeout_ms + proto::wait_margin_ms)) {
        SetLastError(e);
        return 0;
    }
    auto* out = static_cast<ICMP_ECHO_REPLY*>(reply_buffer);
    // The record is filled before the status check, so a failed echo still leaves Status and
    // Address for the caller.
    std::memset(out, 0, sizeof *out);
    out->Address = htonl(reply.address);
    out->Status = reply.status;
    out->RoundTripTime = reply.rtt_ms;
    out->Options.Ttl = 128;
    if (reply.status != IP_SUCCESS) {
        SetLastError(reply.status);
        return 0;
    }
    auto* data = static_cast<std::uint8_t*>(reply_buffer) + sizeof *out;
    // At most request_size bytes are copied, because the size check above reserved room for only
    // that much.
    const std::size_t n = std::min<std::size_t>(reply.data.size(), request_size);
    std::memcpy(data, reply.data.data(), n);
    out->DataSize = static_cast<std::uint16_t>(n);
    out->Data = data;
    return 1;
}

}  // namespace winhost
