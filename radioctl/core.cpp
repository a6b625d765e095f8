// Binding the adapter, its presence, the library state and the registry helpers.
#include "radioctl/radioctl.h"
#include "state.h"

#include "zelapi/zelapi.h"

#include "winhost/iphlpapi.h"
#include "winhost/memory.h"
#include "winhost/registry.h"
#include "winhost/secret.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace radioctl {

namespace {

// The one process-wide state behind state(); resetState replaces it whole, and nothing guards it
// with a lock.
LibraryState libraryState;

// The network adapter class key; each subkey under it holds one adapter's ComponentId and
// NetCfgInstanceId.
constexpr const char* netClassPath =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002bE10318}";

// A text value of at most 100 bytes; its bytes up to the first zero.
bool readText(winhost::HKEY key, const char* name, std::string* text)
{
    char data[100] = {};
    winhost::DWORD size = sizeof data;
    if (winhost::RegQueryValueEx(key, name, nullptr, reinterpret_cast<winhost::BYTE*>(data), &size) !=
        winhost::ERROR_SUCCESS)
        return false;
    *text = std::string(data, strnlen(data, std::min<std::size_t>(size, sizeof data)));
    return true;
}

std::string upper(std::string text)
{
    // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Step 1 of both enumerations: the adapters whose hardware id is the ORBX420's.
int listAdapters(tZELAPI_ADAPTER_DESCRIPTION** descriptions, uint32_t* count)
{
    const char* ids[] = {hardwareIdPattern};
    *descriptions = nullptr;
    *count = 0;
    // One pattern, hence the count of 1. The outputs are cleared first, so after a failure before
    // assignment callers see null and 0.
    return zelListAdapters(ids, 1, descriptions, count);
}

// Fills the instance-id cache from the network class key; false when no subkey matched.
bool scanClassKey(LibraryState& s)
{
    winhost::HKEY classKey = nullptr;
    if (winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, netClassPath, winhost::KEY_READ,
                              &classKey) != winhost::ERROR_SUCCESS)
        return false;
    // The cache is emptied first, so it holds only this scan's matches.
    s.instanceIdCacheCount = 0;
    const std::string hardwareId = upper(hardwareIdText);
    bool matched = false;
    for (winhost::DWORD index = 0;; ++index) {
        char name[100] = {};
        winhost::DWORD nameLength = sizeof name;
        const winhost::LONG e = winhost::RegEnumKeyEx(classKey, index, name, &nameLength);
        // ERROR_NO_MORE_ITEMS ends the scan. Any other error skips just that index, and the loop
        // moves on to the next.
        if (e == winhost::ERROR_NO_MORE_ITEMS)
            break;
        if (e != winhost::ERROR_SUCCESS)
            continue;
        winhost::HKEY subkey = nullptr;
        if (winhost::RegOpenKeyEx(classKey, name, winhost::KEY_READ, &subkey) != winhost::ERROR_SUCCESS)
            continue;
        std::string componentId;
        std::string instanceId;
        // The match ignores case: the adapter's ComponentId only has to occur somewhere within the
        // ORBX420 hardware id text.
        if (readText(subkey, "ComponentId", &componentId) &&
            hardwareId.find(upper(componentId)) != std::string::npos &&
            readText(subkey, "NetCfgInstanceId", &instanceId)) {
            // A match counts even when the cache is full; it is just not stored.
            matched = true;
            if (s.instanceIdCacheCount < instanceIdCacheSize) {
                char* slot = s.instanceIdCache[s.instanceIdCacheCount++];
                std::memset(slot, 0, sizeof s.instanceIdCache[0]);
                // The slot was zeroed and at most its size minus one bytes are copied, so it stays
                // terminated and a longer id is cut.
                instanceId.copy(slot, sizeof s.instanceIdCache[0] - 1);
            }
        }
        winhost::RegCloseKey(subkey);
    }
    winhost::RegCloseKey(classKey);
    return matched;
}

// Whether one of the cached instance ids names an adapter of the IP configuration; the first
// one found is remembered as the IP adapter name.
bool findInIpConfiguration(LibraryState& s)
{
    std::vector<unsigned char> buffer(640);
    winhost::ULONG size = static_cast<winhost::ULONG>(buffer.size());
    auto* info = reinterpret_cast<winhost::IP_ADAPTER_INFO*>(buffer.data());
    winhost::DWORD e = winhost::GetAdaptersInfo(info, &size);
    // GetAdaptersInfo reports the size it needs on overflow, and one retry uses it; a list that
    // grows again in between makes the second call fail and gives false.
    if (e == winhost::ERROR_BUFFER_OVERFLOW) {
        buffer.assign(size, 0);
        info = reinterpret_cast<winhost::IP_ADAPTER_INFO*>(buffer.data());
        e = winhost::GetAdaptersInfo(info, &size);
    }
    if (e != winhost::ERROR_SUCCESS)
        return false;
    for (const winhost::IP_ADAPTER_INFO* a = info; a; a = a->Next) {
        const std::size_t nameLength = strnlen(a->AdapterName, sizeof a->AdapterName);
        for (int i = 0; i < s.instanceIdCacheCount; ++i) {
            const char* cached = s.instanceIdCache[i];
            // The lengths must be equal as well as the bytes, so a cached id that is only a prefix
            // of an adapter name does not match.
            if (strnlen(cached, 40) == nameLength && std::memcmp(cached, a->AdapterName, nameLength) == 0) {
                std::memset(s.ipAdapterName, 0, sizeof s.ipAdapterName);
                std::memcpy(s.ipAdapterName, a->AdapterName,
                            std::min(nameLength, sizeof s.ipAdapterName - 1));
                return true;
            }
        }
    }
    return false;
}

bool adapterPresent()
{
    LibraryState& s = state();
    // Fast path through the cached ids; with no cache, or no cached id in the IP configuration,
    // the registry is scanned again and the search repeated.
    if (s.instanceIdCacheCount > 0 && findInIpConfiguration(s))
        return true;
    if (!scanClassKey(s))
        return false;
    return findInIpConfiguration(s);
}

}  // namespace

LibraryState& state()
{
    return libraryState;
}

void resetState()
{
    // Each key slot's material goes through wipe before the whole state is replaced with defaults.
    for (KeySlot& slot : libraryState.keySlots)
        winhost::wipe(slot.material.data(), slot.material.size());
    libraryState = LibraryState{};
}

bool readRegistryDword(const char* keyPath, const char* valueName, std::uint32_t* value)
{
    winhost::HKEY key = nullptr;
    if (winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, keyPath, winhost::KEY_READ, &key) !=
        winhost::ERROR_SUCCESS)
        return false;
    std::uint32_t data = 0;
    winhost::DWORD size = sizeof data;
    const bool ok = winhost::RegQueryValueEx(key, valueName, nullptr, reinterpret_cast<winhost::BYTE*>(&data),
                                             &size) == winhost::ERROR_SUCCESS &&
                    size != 0;
    winhost::RegCloseKey(key);
    if (ok)
        *value = data;
    return ok;
}

bool writeRegistryDword(const char* keyPath, const char* valueName, std::uint32_t value)
{
    winhost::HKEY key = nullptr;
    // RegOpenKeyEx only opens, so the key must already exist for the write to happen.
    if (winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, keyPath, winhost::KEY_WRITE, &key) !=
        winhost::ERROR_SUCCESS)
        return false;
    const bool ok = winhost::RegSetValueEx(key, valueName, winhost::REG_DWORD,
                                           reinterpret_cast<const winhost::BYTE*>(&value),
                                           sizeof value) == winhost::ERROR_SUCCESS;
    winhost::RegCloseKey(key);
    return ok;
}

}  // namespace radioctl

using radioctl::state;

extern "C" {

bool RT_Initialize(void)
{
    tZELAPI_ADAPTER_DESCRIPTION* descriptions = nullptr;
    uint32_t count = 0;
    if (radioctl::listAdapters(&descriptions, &count) != ZELAPI_SUCCESS) {
        winhost::GlobalFree(descriptions);
        return false;
    }
    const std::int32_t index = state().selectedAdapterIndex;
    // A negative index, an index past the list, or a null list all fail, and the list is freed on
    // each path.
    if (index < 0 || static_cast<uint32_t>(index) >= count || !descriptions) {
        winhost::GlobalFree(descriptions);
        return false;
    }
    const tZELAPI_ADAPTER_DESCRIPTION& chosen = descriptions[index];
    // The connection's outcome is not checked, so true means only that the adapter was listed at
    // the index.
    zelConnectByDescription(&chosen);
    std::memset(state().instanceId, 0, sizeof state().instanceId);
    std::memcpy(state().instanceId, chosen.m_lpszNetCfgInstanceId,
                strnlen(chosen.m_lpszNetCfgInstanceId, radioctl::instanceIdLength));
    winhost::GlobalFree(descriptions);
    return true;
}

void RT_GetAdapterList(RT_ADAPTER_LIST* list)
{
    if (!list)
        return;
    tZELAPI_ADAPTER_DESCRIPTION* descriptions = nullptr;
    uint32_t count = 0;
    // On failure the count becomes 0, so the loop never touches descriptions and the caller's list
    // reports no entries.
    if (radioctl::listAdapters(&descriptions, &count) != ZELAPI_SUCCESS || !descriptions)
        count = 0;
    // The caller's list has room for RT_MAX_ADAPTERS entries and no more.
    count = std::min<uint32_t>(count, RT_MAX_ADAPTERS);
    list->m_nCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        char* entry = list->m_szDescription[i];
        const char* desc = descriptions[i].m_lpszDriverDesc;
        // Each description is cut to RT_ADAPTER_DESC_LEN - 1 bytes and then terminated, so a
        // 250-byte description keeps 199.
        const std::size_t length =
            std::min(strnlen(desc, sizeof descriptions[i].m_lpszDriverDesc), std::size_t(RT_ADAPTER_DESC_LEN - 1));
        std::memcpy(entry, desc, length);
        entry[length] = '\0';
    }
    winhost::GlobalFree(descriptions);
}

void RT_SetDefaultAdapterIndex(int32_t index)
{
    // Not checked here; RT_Initialize validates the index against the list when it runs.
    state().selectedAdapterIndex = index;
}

void RT_Stop(void)
{
    zelDisconnect();
}

bool RT_IsUnplug(void)
{
    // Unplugged means no cached or freshly scanned instance id names an adapter in the IP
    // configuration.
    return !radioctl::adapterPresent();
}

}  // extern "C"
