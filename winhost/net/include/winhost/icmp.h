// ICMP echo (ping) through the IP helper's echo calls. In the simulated network mode orbx-hostd
// answers from the radio scenario: the machine's own addresses, the gateway of an associated
// network, and any other address only when that network reaches the Internet. No packet leaves
// the machine.
#pragma once

#include "winhost/handles.h"
#include "winhost/types.h"

#include <cstdint>

namespace winhost {

using IPAddr = std::uint32_t;  // network byte order, as inet_addr gives it

constexpr DWORD IP_SUCCESS = 0;
constexpr DWORD IP_BUF_TOO_SMALL = 11001;
constexpr DWORD IP_DEST_NET_UNREACHABLE = 11002;
constexpr DWORD IP_DEST_HOST_UNREACHABLE = 11003;
constexpr DWORD IP_REQ_TIMED_OUT = 11010;

struct IP_OPTION_INFORMATION {
    BYTE Ttl;
    BYTE Tos;
    BYTE Flags;
    BYTE OptionsSize;
    BYTE* OptionsData;
};

struct ICMP_ECHO_REPLY {
    IPAddr Address;
    ULONG Status;
    ULONG RoundTripTime;
    std::uint16_t DataSize;
    std::uint16_t Reserved;
    void* Data;
    IP_OPTION_INFORMATION Options;
};

// A handle for echo requests; close it with IcmpCloseHandle. INVALID_HANDLE_VALUE on failure.
HANDLE IcmpCreateFile();
BOOL IcmpCloseHandle(HANDLE handle);

// Sends one echo request with `request_size` bytes of data and waits up to `timeout_ms` for the
// answer. Returns the number of replies in `reply_buffer` (1), or 0 with the last error set to the
// IP status (IP_REQ_TIMED_OUT, IP_DEST_NET_UNREACHABLE) or ERROR_INSUFFICIENT_BUFFER when the
// buffer cannot hold one reply with the echoed data (and 8 bytes more, as Windows asks).
// The reply's Data points into reply_buffer after the record.
DWORD IcmpSendEcho(HANDLE handle, IPAddr destination, const void* request_data,
                   std::uint16_t request_size, const IP_OPTION_INFORMATION* options,
                   void* reply_buffer, DWORD reply_size, DWORD timeout_ms);

}  // namespace winhost
