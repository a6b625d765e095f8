// Adapter presence, the IP information of an adapter and the wireless dialog.
#include "hostinfo/hostinfo.h"
#include "hostinfo_internal.h"

#include "winhost/clock.h"
#include "winhost/error.h"
#include "winhost/iphlpapi.h"
#include "winhost/registry.h"
#include "winhost/shell_folder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hostinfo {

using namespace winhost;

namespace {

// The class key walked on the 2000 and XP paths; each of its subkeys is one adapter instance.
constexpr const char* ntClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002bE10318}";
constexpr const char* nineXClassKey = "System\\CurrentControlSet\\Services\\Class\\Net";
constexpr DWORD valueBufferBytes = 100;
constexpr DWORD subkeyNameChars = 100;
// The starting size of the adapter list buffer; adapterList grows it once when the system asks for
// more.
constexpr ULONG firstAdapterListBytes = 640;
// The longest instance id put into the shell item name; longer ids are cut.
constexpr std::size_t maxInstanceIdChars = 62;

std::string upperCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Reads at most limit bytes, so a fixed field without a terminator still gives a bounded text;
// "Adapter  " becomes "Adapter".
std::string withoutTrailingSpaces(const char* text, std::size_t limit)
{
    std::string out(text, strnlen(text, limit));
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// A text value read into a buffer of 100 bytes; nothing when it is absent or does not fit.
std::optional<std::string> readValue(HKEY key, const char* name)
{
    // The byte past the size given to the system stays zero, so the text always ends inside the
    // buffer.
    char buffer[valueBufferBytes + 1] = {};
    DWORD size = valueBufferBytes;
    DWORD type = 0;
    if (RegQueryValueEx(key, name, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // size may count a terminator, and strnlen stops at the first zero within it.
    return std::string(buffer, strnlen(buffer, std::min<DWORD>(size, valueBufferBytes)));
}

// Calls `visit` with each adapter instance of the class key until it returns false; a key that
// cannot be opened is skipped. False when the class key itself cannot be opened.
bool walkClassKey(const char* classKey, const std::function<bool(HKEY instance)>& visit)
{
    HKEY root = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, classKey, KEY_READ, &root) != ERROR_SUCCESS)
        return false;
    for (DWORD index = 0;; ++index) {
        char name[subkeyNameChars + 1] = {};
        DWORD length = subkeyNameChars;
        const LONG e = RegEnumKeyEx(root, index, name, &length);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        if (e != ERROR_SUCCESS)
            continue;  // a name longer than the buffer: not an instance of ours
        HKEY instance = nullptr;
        // length is the character count the enumeration returned, so the key is opened by exactly
        // that name.
        if (RegOpenKeyEx(root, std::string_view(name, length), KEY_READ, &instance) !=
            ERROR_SUCCESS)
            continue;
        const bool more = visit(instance);
        // The key is closed before the stop check, so a visitor that stops early leaves no key
        // open.
        RegCloseKey(instance);
        if (!more)
            break;
    }
    RegCloseKey(root);
    return true;
}

bool idMatches(const std::string& idValue, std::string_view hardwareId)
{
    // This is a substring test in upper case: USB\VID_5E1B&PID_0A47 matches a ComponentId of
    // usb\vid_5e1b&pid_0a47&rev_0001.
    return upperCase(idValue).find(upperCase(hardwareId)) != std::string::npos;
}

// The IP adapter list; empty when it cannot be read.
std::vector<std::uint8_t> adapterList()
{
    std::vector<std::uint8_t> buffer(firstAdapterListBytes);
    ULONG size = static_cast<ULONG>(buffer.size());
    DWORD e = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    // On overflow size holds the bytes needed. There is one retry only, and a list that grows
    // again in between ends up empty.
    if (e == ERROR_BUFFER_OVERFLOW) {
        buffer.assign(size, 0);
        e = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    }
    if (e != ERROR_SUCCESS)
        buffer.clear();
    return buffer;
}

// The adapters of a list, in order.
std::vector<const IP_ADAPTER_INFO*> adapters(const std::vector<std::uint8_t>& list)
{
    std::vector<const IP_ADAPTER_INFO*> out;
    // A buffer smaller than one record, the cleared buffer of a failure included, gives no
    // adapters. The pointers point into list, which must outlive them.
    if (list.size() < sizeof(IP_ADAPTER_INFO))
        return out;
    for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(list.data()); a; a = a->Next)
        out.push_back(a);
    return out;
}

bool ntAdapterWorking(std::string_view hardwareId)
{
    // Every matching instance is kept, not just the first, so a leftover instance of an earlier
    // install does not hide one that is present.
    std::vector<std::string> instanceIds;
    walkClassKey(ntClassKey, [&](HKEY instance) {
        const auto component = readValue(instance, "ComponentId");
        if (component && idMatches(*component, hardwareId))
            if (const auto id = readValue(instance, "NetCfgInstanceId"))
                instanceIds.push_back(*id);
        return true;
    });
    if (instanceIds.empty())
        return false;
    const auto list = adapterList();
    for (const IP_ADAPTER_INFO* a : adapters(list)) {
        // AdapterName carries the instance id, and it must equal a collected id exactly, letter
        // case included.
        const std::string name = withoutTrailingSpaces(a->AdapterName, sizeof a->AdapterName);
        if (std::find(instanceIds.begin(), instanceIds.end(), name) != instanceIds.end())
            return true;
    }
    return false;
}

bool nineXAdapterWorking(std::string_view hardwareId)
{
    std::optional<std::string> description;
    // Only the first instance whose MatchingDeviceId contains the id is used. Its DriverDesc must
    // equal an adapter's description after trailing spaces are dropped.
    walkClassKey(nineXClassKey, [&](HKEY instance) {
        const auto matching = readValue(instance, "MatchingDeviceId");
        if (!matching || !idMatches(*matching, hardwareId))
            return true;
        description = readValue(instance, "DriverDesc");
        return false;
    });
    if (!description)
        return false;
    const auto list = adapterList();
    for (const IP_ADAPTER_INFO* a : adapters(list))
        if (withoutTrailingSpaces(a->Description, sizeof a->Description) == *description)
            return true;
    return false;
}

void copyText(char* slot, const char* text, std::size_t textLimit)
{
    // A text is cut to HOSTINFO_IP_TEXT - 1 characters plus a terminator, and no byte past the
    // terminator is written.
    const std::size_t n = std::min<std::size_t>(strnlen(text, textLimit), HOSTINFO_IP_TEXT - 1);
    std::memcpy(slot, text, n);
    slot[n] = '\0';
}

}  // namespace

bool isAdapterWorking(int osCode, std::string_view hardwareId)
{
    // Only 2000 and XP take the NT path and only 98 and Me the 9x path; every other code, 95 and
    // 2003 included, answers false.
    switch (osCode) {
    case HOSTINFO_OS_WIN2000:
    case HOSTINFO_OS_WINXP:
        return ntAdapterWorking(hardwareId);
    case HOSTINFO_OS_WIN98:
    case HOSTINFO_OS_WINME:
        return nineXAdapterWorking(hardwareId);
    }
    return false;
}

bool showWirelessDialog(int osCode, std::string_view hardwareId)
{
    if (osCode != HOSTINFO_OS_WINXP)
        return false;
    // Unlike ntAdapterWorking, the first matching instance decides, even when it has no
    // NetCfgInstanceId.
    std::optional<std::string> instanceId;
    walkClassKey(ntClassKey, [&](HKEY instance) {
        const auto component = readValue(instance, "ComponentId");
        if (!component || !idMatches(*component, hardwareId))
            return true;
        instanceId = readValue(instance, "NetCfgInstanceId");
        return false;
    });
    if (!instanceId)
        return false;
    // The item is "::" followed by the instance id, cut to 62 characters.
    const std::string item = "::" + instanceId->substr(0, maxInstanceIdChars);
    if (InvokeShellFolderCommand(CLSID_ConnectionFolder, item, wirelessDialogCommand) != S_OK)
        return false;
    // The dialog takes a moment to come up; callers expect it shown when this returns.
    Sleep(1000);
    return true;
}

int getIpInformation(const unsigned char* hardwareAddress, char* information)
{
    for (int i = 0; i < 3; ++i)
        copyText(information + i * HOSTINFO_IP_TEXT, "0.0.0.0", 8);
    const auto list = adapterList();
    for (const IP_ADAPTER_INFO* a : adapters(list)) {
        // Only the adapter's own address length is compared, so the caller's address must hold at
        // least that many bytes.
        const UINT length = std::min<UINT>(a->AddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
        if (std::memcmp(a->Address, hardwareAddress, length) != 0)
            continue;
        // The first adapter with that address wins, and only the first entry of its address and
        // gateway lists is copied.
        copyText(information, a->IpAddressList.IpAddress.String,
                 sizeof a->IpAddressList.IpAddress.String);
        copyText(information + HOSTINFO_IP_TEXT, a->GatewayList.IpAddress.String,
                 sizeof a->GatewayList.IpAddress.String);
        copyText(information + 2 * HOSTINFO_IP_TEXT, a->IpAddressList.IpMask.String,
                 sizeof a->IpAddressList.IpMask.String);
        return 1;
    }
    return 0;
}

}  // namespace hostinfo
