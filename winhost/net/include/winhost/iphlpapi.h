// The IP helper functions: the adapter list, the interface list, and releasing and renewing an
// interface's address, as the IP configuration of the simulated machine reports them (kept by
// orbx-hostd). Records have the Windows layouts of this process's word size.
#pragma once

#include "winhost/types.h"

#include <cstdint>
#include <ctime>

namespace winhost {

constexpr DWORD MAX_ADAPTER_NAME_LENGTH = 256;
constexpr DWORD MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
constexpr DWORD MAX_ADAPTER_ADDRESS_LENGTH = 8;
constexpr DWORD MAX_ADAPTER_NAME = 128;
constexpr UINT MIB_IF_TYPE_ETHERNET = 6;
constexpr UINT IF_TYPE_IEEE80211 = 71;

struct IP_ADDRESS_STRING {
    char String[16];
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

struct IP_ADDR_STRING {
    IP_ADDR_STRING* Next;
    IP_ADDRESS_STRING IpAddress;
    IP_MASK_STRING IpMask;
    DWORD Context;
};

struct IP_ADAPTER_INFO {
    IP_ADAPTER_INFO* Next;
    DWORD ComboIndex;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];  // the adapter's instance id
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    UINT AddressLength;
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD Index;
    UINT Type;
    UINT DhcpEnabled;
    IP_ADDR_STRING* CurrentIpAddress;
    IP_ADDR_STRING IpAddressList;
    IP_ADDR_STRING GatewayList;
    IP_ADDR_STRING DhcpServer;
    BOOL HaveWins;
    IP_ADDR_STRING PrimaryWinsServer;
    IP_ADDR_STRING SecondaryWinsServer;
    std::time_t LeaseObtained;
    std::time_t LeaseExpires;
};
static_assert(sizeof(void*) != 8 || sizeof(IP_ADAPTER_INFO) == 704);

struct IP_ADAPTER_INDEX_MAP {
    ULONG Index;
    char16_t Name[MAX_ADAPTER_NAME];  // "\DEVICE\TCPIP_" + instance id, UTF-16
};
static_assert(sizeof(IP_ADAPTER_INDEX_MAP) == 260);

struct IP_INTERFACE_INFO {
    LONG NumAdapters;
    IP_ADAPTER_INDEX_MAP Adapter[1];
};
static_assert(sizeof(IP_INTERFACE_INFO) == 264);

// Fills the caller's buffer with the list of adapters (linked through Next, all inside the
// buffer), in the machine's order. ERROR_BUFFER_OVERFLOW with *size set to the size needed when
// the buffer is too small (or null); ERROR_NO_DATA when the machine has no adapter;
// ERROR_INVALID_PARAMETER without `size`. Each address list holds one entry ("0.0.0.0" when
// there is none).
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size);

// Fills the interface table. ERROR_INSUFFICIENT_BUFFER with *size set to the size needed when it
// is too small (or null); ERROR_NO_DATA when there is no interface; ERROR_INVALID_PARAMETER
// without `size`.
DWORD GetInterfaceInfo(IP_INTERFACE_INFO* table, ULONG* size);

// Release the address of an interface, or obtain one anew (waiting until DHCP answers).
// ERROR_INVALID_PARAMETER for an unknown index; ERROR_NOT_SUPPORTED for an interface without
// DHCP; IpRenewAddress: ERROR_DEVICE_NOT_CONNECTED while the adapter has no link, ERROR_TIMEOUT
// when no DHCP server answered (the interface then takes a 169.254.x.x address).
DWORD IpReleaseAddress(IP_ADAPTER_INDEX_MAP* adapter);
DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP* adapter);

}  // namespace winhost
