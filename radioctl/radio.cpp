// Radio options (band and MIMO mode, power saving, density, thresholds, rates), raw OID sets, and
// the host side: the host's wireless service and the adapter's IP address.
#include "oid.h"
#include "radioctl/radioctl.h"
#include "state.h"

#include "winhost/clock.h"
#include "winhost/iphlpapi.h"
#include "winhost/ndis.h"
#include "winhost/service.h"

#include <cstddef>
#include <cstdio>
#include <new>
#include <cstring>
#include <string>
#include <vector>

namespace radioctl {

namespace {

using namespace winhost::ndis;

constexpr const char* wzcService = "WZCSVC";
constexpr const char* wzcInterfacesKey = "SOFTWARE\\Microsoft\\WZCSVC\\Parameters\\Interfaces\\";
constexpr const char* controlFlagsValue = "ControlFlags";
// The ControlFlags bit that RT_IsXPConfig tests and RT_EnableZeroConfig sets or clears.
constexpr std::uint32_t wzcManagesAdapter = 0x8000;
// Upper bound on waiting for the service to stop; it is polled once a second, so at most 30 times.
constexpr winhost::DWORD serviceStopWaitMs = 30000;

// What one wireless mode writes into the adapter configuration: the 802.11 mode and the channel
// bonding members.
struct ModeMembers {
    std::int32_t mode80211;
    std::int32_t channelBonding;
    bool mimo;  // worked out, but no member of the record carries it
};

// Wireless modes 0 to 5 and the members they set.
constexpr ModeMembers modeTable[] = {
    {0, 0, false}, {2, 0, false}, {3, 0, false}, {1, 0, false}, {0, 0, true}, {0, 1, true},
};

// Maps the library's power-save mode to the configuration member: 0 gives 1, 1 gives 2, 2 gives 0,
// and any other value gives 1 as for 0.
std::int32_t powerSaveMember(std::int32_t mode)
{
    switch (mode) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 0;
    }
    return 1;
}

std::int32_t densityMember(std::int32_t mode)
{
    return mode >= 0 && mode <= 2 ? mode : 0;
}

std::string wzcInterfaceKey()
{
    // The adapter's instance id is appended to the interfaces key, so the result depends on
    // state().instanceId.
    return std::string(wzcInterfacesKey) + state().instanceId;
}

// Closes a service control handle when it goes.
class ServiceHandle {
public:
    explicit ServiceHandle(winhost::SC_HANDLE handle) : handle_(handle) {}
    ~ServiceHandle()
    {
        if (handle_)
            winhost::CloseServiceHandle(handle_);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    winhost::SC_HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    winhost::SC_HANDLE handle_;
};

void releaseAndRenew(winhost::IP_ADAPTER_INDEX_MAP& adapter, bool releaseOnly)
{
    // The address is always released, and renewed unless releaseOnly; neither result is checked.
    winhost::IpReleaseAddress(&adapter);
    if (!releaseOnly)
        winhost::IpRenewAddress(&adapter);
}

// Whether the interface name (UTF-16, up to its terminator) contains the text.
bool nameContains(const winhost::IP_ADAPTER_INDEX_MAP& adapter, const char* text)
{
    std::u16string name;
    for (char16_t c : adapter.Name) {
        if (c == 0)
            break;
        name.push_back(c);
    }
    std::u16string wanted;
    // Each byte is widened on its own, so the match is a case-sensitive substring search over code
    // units.
    for (const char* p = text; *p; ++p)
        wanted.push_back(static_cast<unsigned char>(*p));
    return name.find(wanted) != std::u16string::npos;
}

}  // namespace

}  // namespace radioctl

using radioctl::state;

extern "C" {

void RT_SetWirelessMode(int32_t mode)
{
    radioctl::LibraryState& s = state();
    // Nothing is sent only when the mode is unchanged and already applied; RT_SetDensityMode
    // clears modeApplied to force the next call through.
    if (mode == s.wirelessMode && s.modeApplied)
        return;
    s.wirelessMode = mode;
    // The state is updated before the configuration is read, so when zelGetVxk3xConfig fails the
    // mode still counts as applied and repeating the same mode sends nothing.
    s.modeApplied = true;

    tZELAPI_VXK3X_CONFIG config{};
    config.m_dwSize = sizeof config;
    // The configuration is read, changed and written back, so members not set here keep the
    // adapter's values.
    if (zelGetVxk3xConfig(&config) != ZELAPI_SUCCESS)
        return;
    // A mode outside 0 to 5 leaves the 802.11 and bonding members unchanged but still rewrites
    // power save and density; mode 5 sets 802.11 member 0 and bonding 1.
    if (mode >= 0 && mode < static_cast<int32_t>(std::size(radioctl::modeTable))) {
        const radioctl::ModeMembers& members = radioctl::modeTable[mode];
        config.m_n80211Mode = members.mode80211;
        config.m_nChannelBondingMode = members.channelBonding;
    }
    config.m_nPowerSaveMode = radioctl::powerSaveMember(s.powerSaveMode);
    config.m_nNetworkDensity = radioctl::densityMember(s.densityMode);
    const int result = zelSetVxk3xConfig(&config);
    // The result is only printed, not returned to the caller.
    std::printf("zelSetVxk3xConfig returned 0x%08x.\n", static_cast<unsigned>(result));
    std::fflush(stdout);
}

int32_t RT_GetWirelessMode(void)
{
    return state().wirelessMode;
}

bool RT_EnableWirelessMode(bool a, bool b, bool g)
{
    using namespace winhost::ndis;
    const struct {
        bool wanted;
        std::uint32_t type;
    } bands[] = {{a, OFDM5}, {b, DS}, {g, OFDM24}};
    // Bands are set in the order a, b, g; the first failed set returns false and skips the rest,
    // and no band wanted returns true with nothing sent.
    for (const auto& band : bands)
        if (band.wanted && radioctl::setOidU32(OID_802_11_NETWORK_TYPE_IN_USE, band.type) != ZELAPI_SUCCESS)
            return false;
    return true;
}

void RT_SetPowerSaveMode(int32_t mode)
{
    radioctl::setOidU32(winhost::ndis::OID_802_11_POWER_MODE, static_cast<std::uint32_t>(mode));
    // Stored even when the set fails; RT_SetWirelessMode reads it for the power-save member.
    state().powerSaveMode = mode;
}

void RT_SetDensityMode(int32_t mode)
{
    state().densityMode = mode;
    // Takes effect only at the next RT_SetWirelessMode, which modeApplied false lets through even
    // for the same mode.
    state().modeApplied = false;
}

int32_t RT_GetDensityMode(void)
{
    return state().densityMode;
}

void RT_SetRTSThreshold(int32_t bytes)
{
    radioctl::setOidU32(winhost::ndis::OID_802_11_RTS_THRESHOLD, static_cast<std::uint32_t>(bytes));
}

void RT_SetFragmentationThreshold(int32_t bytes)
{
    radioctl::setOidU32(winhost::ndis::OID_802_11_FRAGMENTATION_THRESHOLD, static_cast<std::uint32_t>(bytes));
}

void RT_ForceTxDataRate(int32_t rate)
{
    std::uint8_t rates[8] = {};
    // The rate is doubled and cut to one byte, so 54 gives 108 and 128 gives 0; the other seven
    // entries stay zero.
    rates[0] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(rate) * 2) & 0xFF);
    radioctl::setOid(winhost::ndis::OID_802_11_DESIRED_RATES, rates, sizeof rates);
    radioctl::queryOid(winhost::ndis::OID_802_11_DESIRED_RATES, rates, sizeof rates);
}

void RT_TxPower(void)
{
    std::uint32_t ignored = 0;
    radioctl::queryOidU32(winhost::ndis::OID_802_11_TX_POWER_LEVEL, &ignored);
    radioctl::queryOidU32(winhost::ndis::OID_802_11_RSSI, &ignored);
}

void RT_SetOID(uint32_t oid, void* data, uint32_t length)
{
    zelIssueSetOid(oid, data, length);
}

void RT_SetPreambleMode(int32_t) {}
void RT_SetRates(void) {}
void RT_SetRatesG(void) {}
void RT_CustomRequest(uint32_t, void*, uint32_t*) {}

int32_t RT_GetPreambleMode(void)
{
    return 0;
}
int32_t RT_GetPowerSaveMode(void)
{
    return 0;
}
int32_t RT_GetRTSThreshold(void)
{
    return 0;
}
int32_t RT_GetFragmentationThreshold(void)
{
    return 0;
}

bool RT_IsXPConfig(void)
{
    std::uint32_t flags = 0;
    if (!radioctl::readRegistryDword(radioctl::wzcInterfaceKey().c_str(), radioctl::controlFlagsValue, &flags))
        return true;
    return (flags & radioctl::wzcManagesAdapter) != 0;
}

void RT_EnableZeroConfig(bool enable)
{
    using namespace winhost;
    radioctl::ServiceHandle manager(OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return;
    radioctl::ServiceHandle service(OpenService(manager.get(), radioctl::wzcService,
                                                SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP));
    if (!service)
        return;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status))
        return;
    // Only a running service is told to stop; one in another state is just waited on.
    if (status.dwCurrentState == SERVICE_RUNNING)
        ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    // Ends early when the status can no longer be read; the registry and start steps run even if
    // the service never stopped.
    for (DWORD waited = 0; status.dwCurrentState != SERVICE_STOPPED && waited < radioctl::serviceStopWaitMs;) {
        Sleep(1000);
        waited += 1000;
        if (!QueryServiceStatus(service.get(), &status))
            break;
    }
    const std::string key = radioctl::wzcInterfaceKey();
    std::uint32_t flags = 0;
    // The flag is only written when the value already exists; a missing value is not created.
    if (radioctl::readRegistryDword(key.c_str(), radioctl::controlFlagsValue, &flags)) {
        flags = enable ? (flags | radioctl::wzcManagesAdapter) : (flags & ~radioctl::wzcManagesAdapter);
        radioctl::writeRegistryDword(key.c_str(), radioctl::controlFlagsValue, flags);
    }
    // The service is started again whether the flag was set or cleared; the result is ignored.
    StartService(service.get(), 0, nullptr);
}

void RT_ReNewIPAddress(int32_t releaseOnly, int32_t allAdapters)
{
    using namespace winhost;
    ULONG size = 0;
    GetInterfaceInfo(nullptr, &size);
    std::vector<std::uint8_t> buffer;
    try {
        // At least one IP_INTERFACE_INFO, so NumAdapters can be read even when the size query gave
        // 0; a failed allocation returns with nothing done.
        buffer.assign(std::max<std::size_t>(size, sizeof(IP_INTERFACE_INFO)), 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    size = static_cast<ULONG>(buffer.size());
    auto* table = reinterpret_cast<IP_INTERFACE_INFO*>(buffer.data());
    std::size_t count = 0;
    if (GetInterfaceInfo(table, &size) == ERROR_SUCCESS && table->NumAdapters > 0) {
        // No more entries than the buffer holds, whatever the count says.
        const std::size_t room = (buffer.size() - offsetof(IP_INTERFACE_INFO, Adapter)) / sizeof(IP_ADAPTER_INDEX_MAP);
        // With an entry offset of 4 and entries of 260 bytes, a 528-byte buffer yields 2 entries
        // even if NumAdapters says 5.
        count = std::min<std::size_t>(static_cast<std::size_t>(table->NumAdapters), room);
    }
    auto adapter = [&](std::size_t i) -> IP_ADAPTER_INDEX_MAP& {
        return *reinterpret_cast<IP_ADAPTER_INDEX_MAP*>(
            buffer.data() + offsetof(IP_INTERFACE_INFO, Adapter) + i * sizeof(IP_ADAPTER_INDEX_MAP));
    };
    if (allAdapters) {
        for (std::size_t i = 0; i < count; ++i)
            radioctl::releaseAndRenew(adapter(i), releaseOnly != 0);
        return;
    }
    // Otherwise only the first adapter whose name contains state().ipAdapterName is handled, and
    // an empty name handles none.
    const char* name = state().ipAdapterName;
    if (name[0] == '\0')
        return;
    for (std::size_t i = 0; i < count; ++i) {
        if (radioctl::nameContains(adapter(i), name)) {
            radioctl::releaseAndRenew(adapter(i), releaseOnly != 0);
            return;
        }
    }
}

}  // extern "C"
