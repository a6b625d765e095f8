/*
 * Reads the simulated machine's IP configuration from orbx-hostd on every call and lays it into
 * the caller's buffer in the Windows layouts. Both listing calls follow the two-call pattern: a
 * short buffer gets the needed size back, then the caller retries. Release goes over the process's
 * shared connection. Renew opens a connection of its own with a long wait.
 */
#include "winhost/iphlpapi.h"

#include "winhost/error.h"
#include "winhost/hostd_client.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace winhost {

namespace proto = winhost::hostd;

namespace {

// The list is fetched afresh on each call. If the list grows between the sizing call and the
// filling call, the second call reports the new size again instead of overrunning.
DWORD fetch(std::vector<proto::IpAdapter>& adapters)
{
    proto::IpAdaptersReply reply;
    if (DWORD e = proto::SharedConnection::instance().call(proto::IpAdaptersRequest{}, reply))
        return e;
    adapters = std::move(reply.adapters);
    return ERROR_SUCCESS;
}

void copy_text(char* to, std::size_t size, const std::string& text)
{
    const std::size_t n = std::min(size - 1, text.size());
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

void fill_addr(IP_ADDR_STRING& a, const std::string& address, const std::string& mask)
{
    std::memset(&a, 0, sizeof a);
    copy_text(a.IpAddress.String, sizeof a.IpAddress.String, address);
    copy_text(a.IpMask.String, sizeof a.IpMask.String, mask);
}

std::u16string interface_name(const std::string& instance_id)
{
    const std::string text = "\\DEVICE\\TCPIP_" + instance_id;
    // Each byte is widened to one UTF-16 unit, which gives the same text for ASCII instance ids.
    return std::u16string(text.begin(), text.end());
}

DWORD index_of(const IP_ADAPTER_INDEX_MAP* adapter, DWORD& index)
{
    // Only the pointer is checked here; whether the index names an interface is left to the
    // daemon.
    if (!adapter)
        return ERROR_INVALID_PARAMETER;
    index = adapter->Index;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size)
{
    if (!size)
        return ERROR_INVALID_PARAMETER;
    std::vector<proto::IpAdapter> adapters;
    if (DWORD e = fetch(adapters))
        return e;
    if (adapters.empty())
        return ERROR_NO_DATA;
    // The records sit as an array at the start of the buffer, so n adapters need n records. On a
    // 64-bit build 3 adapters need 3 * 704 = 2112 bytes.
    const ULONG needed = static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_INFO));
    if (!info || *size < needed) {
        *size = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    // Zeroing covers the fields not set below, such as HaveWins, each list's Next and Context, so
    // every address list has exactly one entry.
    std::memset(info, 0, needed);
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const proto::IpAdapter& a = adapters[i];
        IP_ADAPTER_INFO& e = info[i];
        // Next links to the following array element inside the same buffer; the last one is null.
        e.Next = i + 1 < adapters.size() ? &info[i + 1] : nullptr;
        e.ComboIndex = a.index;
        copy_text(e.AdapterName, sizeof e.AdapterName, a.name);
        copy_text(e.Description, sizeof e.Description, a.description);
        e.AddressLength = static_cast<UINT>(std::min<std::size_t>(a.mac.size(), sizeof e.Address));
        std::memcpy(e.Address, a.mac.data(), e.AddressLength);
        e.Index = a.index;
        e.Type = a.type;
        e.DhcpEnabled = a.dhcp_enabled ? 1 : 0;
        fill_addr(e.IpAddressList, a.address, a.mask);
        // CurrentIpAddress points into this same record, so it stays valid as long as the caller's
        // buffer does.
        e.CurrentIpAddress = &e.IpAddressList;
        fill_addr(e.GatewayList, a.gateway, "255.255.255.255");
        fill_addr(e.DhcpServer, a.dhcp_server, "255.255.255.255");
        fill_addr(e.PrimaryWinsServer, "0.0.0.0", "0.0.0.0");
        fill_addr(e.SecondaryWinsServer, "0.0.0.0", "0.0.0.0");
        e.LeaseObtained = static_cast<std::time_t>(a.lease_obtained);
        e.LeaseExpires = static_cast<std::time_t>(a.lease_expires);
    }
    return ERROR_SUCCESS;
}

DWORD GetInterfaceInfo(IP_INTERFACE_INFO* table, ULONG* size)
{
    if (!size)
        return ERROR_INVALID_PARAMETER;
    std::vector<proto::IpAdapter> adapters;
    if (DWORD e = fetch(adapters))
        return e;
    if (adapters.empty())
        return ERROR_NO_DATA;
    // The header up to Adapter plus one 260-byte map per adapter. One adapter needs 4 + 260 = 264,
    // which is sizeof(IP_INTERFACE_INFO); two need 524.
    const ULONG needed = static_cast<ULONG>(offsetof(IP_INTERFACE_INFO, Adapter) +
                                            adapters.size() * sizeof(IP_ADAPTER_INDEX_MAP));
    if (!table || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memset(table, 0, needed);
    table->NumAdapters = static_cast<LONG>(adapters.size());
    // The maps are reached by byte offset because Adapter is declared with a single element and
    // the table holds more.
    auto* maps = reinterpret_cast<IP_ADAPTER_INDEX_MAP*>(reinterpret_cast<char*>(table) +
                                                         offsetof(IP_INTERFACE_INFO, Adapter));
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        maps[i].Index = adapters[i].index;
        const std::u16string name = interface_name(adapters[i].name);
        // At most MAX_ADAPTER_NAME - 1 units are copied, so the zeroed last unit keeps each name
        // terminated.
        const std::size_t n = std::min<std::size_t>(name.size(), MAX_ADAPTER_NAME - 1);
        std::copy_n(name.begin(), n, maps[i].Name);
    }
    return ERROR_SUCCESS;
}

DWORD IpReleaseAddress(IP_ADAPTER_INDEX_MAP* adapter)
{
    DWORD index = 0;
    if (DWORD e = index_of(adapter, index))
        return e;
    proto::IpReleaseReply reply;
    return proto::SharedConnection::instance().call(proto::IpReleaseRequest{index}, reply);
}

DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP* adapter)
{
    DWORD index = 0;
    if (DWORD e = index_of(adapter, index))
        return e;
    // DHCP takes its time; the call waits on a connection of its own.
    proto::Connection c;
    if (DWORD e = c.open(true))
        return e;
    proto::IpRenewReply reply;
    // A 60 s limit instead of the default 10 s gives DHCP time to answer before the client gives
    // up.
    return c.call(proto::IpRenewRequest{index}, reply, 60000);
}

}  // namespace winhost
