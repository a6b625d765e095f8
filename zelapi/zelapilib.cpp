/*
 * Implements the library's single per-process object. At construction it wires together the
 * supplicant control, the logger and the adapter monitor. It holds at most one management binding
 * behind a lock. OID queries and sets, status reads and chip configuration all go through that
 * binding. Callers get a shared copy of the binding, so a disconnect that swaps it out cannot free
 * it while a request is still using it. A configuration write that changes a value disconnects,
 * resets the adapter and reconnects to it by its NetCfgInstanceId.
 */
#include "zelapi/zelapilib.h"

#include "adapterreset.h"
#include "chipconfig.h"
#include "transport.h"

#include "zelutils/errors.h"
#include "zelutils/handles.h"
#include "zelutils/winutils.h"

#include "winhost/error.h"
#include "winhost/files.h"
#include "winhost/secret.h"
#include "winhost/version.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

// The version record of the library file, read back by zelGetVersion.
ORBX_EMBED_VERSION(ZELAPI_VERSION_MAJOR, ZELAPI_VERSION_MINOR, ZELAPI_VERSION_PATCH, 0);

namespace zelapi {

using zelutils::ZelLogSeverity;
using zelutils::zelapi_error;

namespace {

// Returns the full path of the module that contains the address; version() later reads the version
// resource from this path. A length equal to MAX_PATH means GetModuleFileName truncated the path,
// so it is raised as ERROR_INSUFFICIENT_BUFFER rather than returned cut short. A length of zero
// raises the thread's last Windows error.
std::string moduleFileName(const void* addressInModule)
{
    const winhost::HMODULE module = winhost::module_of(addressInModule);
    if (!module)
        zelutils::raiseWindowsError(winhost::ERROR_MOD_NOT_FOUND);
    char path[winhost::MAX_PATH];
    const winhost::DWORD length = winhost::GetModuleFileName(module, path, winhost::MAX_PATH);
    if (length == 0)
        zelutils::raiseWindowsError();
    if (length >= winhost::MAX_PATH)
        zelutils::raiseWindowsError(winhost::ERROR_INSUFFICIENT_BUFFER);
    return std::string(path, length);
}

// adapterStatus queries this OID and reads its answer as a 32-bit length followed by the name
// bytes, which is how the buffer below is laid out.
constexpr std::uint32_t OID_802_11_SSID = 0x0D010102;
constexpr std::size_t ssidBufferBytes = 36;  // a 32-bit length and up to 32 name bytes

// Opens the binding's keyPath under HKEY_LOCAL_MACHINE with the requested access. RegOpenKeyEx
// returns its error code instead of setting the last error, so that code is raised directly. The
// open key is handed to a RegistryKey, which owns it from then on.
zelutils::RegistryKey openAdapterKey(const ManagementBinding& binding, winhost::REGSAM access)
{
    winhost::HKEY key = nullptr;
    if (const winhost::LONG error =
            winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, binding.keyPath, access, &key))
        zelutils::raiseWindowsError(static_cast<winhost::DWORD>(error));
    return zelutils::RegistryKey(key);
}

}  // namespace

// The supplicant's hooks are registered into hooks_ together with credentials_; setOid runs those
// hooks later. Logging is installed process-wide before the monitor is made and the module path is
// read. Any step that raises leaves the object unconstructed.
ZelApiLib::ZelApiLib(const std::filesystem::path& directory, const void* addressInModule,
                     SupplicantSetup supplicant, std::shared_ptr<ProtocolDevice> device)
    : logger_(std::make_shared<zelutils::Logger>())
{
    supplicant_ = std::make_unique<SupplicantControl>(std::move(supplicant));
    supplicant_->registerHooks(hooks_, credentials_);
    setUpLogging(*logger_, directory);
    zelutils::installLogger(logger_);
    monitor_ = std::make_unique<AdapterMonitor>(std::move(device));
    modulePath_ = moduleFileName(addressInModule);
}

ZelApiLib::~ZelApiLib()
{
    // The stored key or password does not outlive the library in its memory.
    winhost::wipe(&credentials_.credentials, sizeof credentials_.credentials);
}

// The lock is held only while the shared pointer is copied. The caller's copy keeps the binding
// alive even if connect or disconnect swaps binding_ at the same time.
std::shared_ptr<ManagementBinding> ZelApiLib::binding() const
{
    std::lock_guard guard(bindingLock_);
    return binding_;
}

// A binding that is present but holds INVALID_HANDLE_VALUE counts as not connected; this is the
// same test that makes connectedBinding raise.
bool ZelApiLib::isConnected() const
{
    const auto current = binding();
    return current && current->handle != winhost::INVALID_HANDLE_VALUE;
}

// The returned binding is discarded; only the NotConnected throw matters here.
void ZelApiLib::requireConnection() const { connectedBinding(); }

std::shared_ptr<ManagementBinding> ZelApiLib::connectedBinding() const
{
    auto current = binding();
    if (!current || current->handle == winhost::INVALID_HANDLE_VALUE)
        ZEL_THROW_ZELAPI(zelapi_error::NotConnected);
    return current;
}

std::shared_ptr<ManagementBinding> ZelApiLib::vxk3xBinding() const
{
    auto current = connectedBinding();
    // With configuration emulation on, the Vxk3x operations also run on an adapter that is not
    // flagged vxk3x; otherwise they raise NotVxk3x after the connection check passes.
    if (!current->vxk3x && !configEmulation_)
        ZEL_THROW_ZELAPI(zelapi_error::NotVxk3x);
    return current;
}

void ZelApiLib::useDevice(std::shared_ptr<ProtocolDevice> device)
{
    monitor_->useDevice(std::move(device));
}

// Each adapter the iterator yields is copied out and also passed to the monitor's noteArrival with
// false. Listing therefore changes the monitor as well as reading it.
std::vector<AdapterRecord> ZelApiLib::listAdapters(const std::vector<std::string>& hardwareIds)
{
    std::vector<AdapterRecord> found;
    for (AdapterIterator adapters(*monitor_, hardwareIds); !adapters.atEnd(); adapters.next()) {
        const AdapterRecord& adapter = adapters.current();
        found.push_back(adapter);
        monitor_->noteArrival(adapter.netCfgInstanceId, adapter.componentId, false);
    }
    return found;
}

std::vector<AdapterRecord> ZelApiLib::connectByHardwareId(const std::vector<std::string>& hardwareIds)
{
    std::vector<AdapterRecord> found = listAdapters(hardwareIds);
    if (found.empty())
        ZEL_THROW_ZELAPI(zelapi_error::NoAdapter);
    // Connects only when exactly one adapter matches. With two or more, all are returned
    // unconnected and the caller chooses; with none, NoAdapter was already raised.
    if (found.size() == 1)
        connect(found.front());
    return found;
}

void ZelApiLib::connectByDescription(const tZELAPI_ADAPTER_DESCRIPTION& description)
{
    const char* id = description.m_lpszNetCfgInstanceId;
    // The id field is a fixed array that need not end in a NUL, so the string stops at the first
    // NUL or at the array's end, whichever comes first.
    const std::string instanceId(id, std::find(id, id + sizeof description.m_lpszNetCfgInstanceId, '\0'));
    connect(findAdapterByInstanceId(monitor_->classPath(), instanceId));
}

// The adapter is taken under management first and only then swapped into binding_, so the lock is
// never held across a monitor or supplicant call. The previous binding is released after the swap,
// outside the lock. If matching the supplicant fails, binding_ is emptied again and the exception
// is rethrown, so a failed connect leaves no adapter connected, not even the earlier one.
void ZelApiLib::connect(const AdapterRecord& adapter)
{
    const std::shared_ptr<ManagementBinding> taken = monitor_->takeManagement(adapter);
    std::shared_ptr<ManagementBinding> previous = taken;
    {
        std::lock_guard guard(bindingLock_);
        binding_.swap(previous);
    }
    previous.reset();  // the earlier adapter, released now that the new one is held
    try {
        supplicant_->matchManagedAdapter(*taken);
    } catch (const std::exception& error) {
        ZEL_LOG("zelapi.manage", ZelLogSeverity::Info,
                "While walking the adapters that Aegis can see, we caught an exception: '%s'.",
                error.what());
        std::shared_ptr<ManagementBinding> failed;
        {
            std::lock_guard guard(bindingLock_);
            // Swapping with an empty pointer drops the new binding from binding_; its last
            // reference goes when taken leaves scope during the rethrow.
            binding_.swap(failed);
        }
        throw;
    }
}

// binding_ is emptied under the lock, and the binding and the supplicant's adapter context are
// released outside it. releaseAdapterContext runs even when there was no binding. Any
// std::exception from either step is logged and swallowed, so resetAndReconnect goes on to the
// reset.
void ZelApiLib::disconnect()
{
    std::shared_ptr<ManagementBinding> current;
    {
        std::lock_guard guard(bindingLock_);
        binding_.swap(current);
    }
    try {
        current.reset();  // a failing release logs its own warning
        supplicant_->releaseAdapterContext();
    } catch (const std::exception& error) {
        ZEL_LOG("zelapi.manage", ZelLogSeverity::Warn,
                "Warning: While disconnecting, the following error was caught & ignored:'%s'",
                error.what());
    }
}

void ZelApiLib::queryOid(std::uint32_t oid, void* buffer, std::uint32_t length, std::uint32_t* needed)
{
    // No connection check is made here: a missing binding reaches the transport as a null pointer,
    // and the transport refuses it. The local copy keeps the binding alive for the length of the
    // request.
    const auto current = binding();
    zelapi::queryOid(current.get(), oid, buffer, length, needed);
}

// A hook registered for the OID runs first on the caller's buffer. The set is then sent regardless
// of what the hook did, unless the hook raises.
void ZelApiLib::setOid(std::uint32_t oid, void* buffer, std::uint32_t length)
{
    // Without an adapter the set is refused before any hook sees it.
    if (isConnected())
        if (const auto hook = hooks_.find(oid); hook != hooks_.end())
            hook->second(oid, buffer, length);
    // The binding is fetched after the hook has run; with no binding, the null pointer reaches the
    // transport, which refuses the set.
    const auto current = binding();
    zelapi::setOid(current.get(), oid, buffer, length);
}

void ZelApiLib::setCredentials(const tZELAPI_8021X_CREDENTIALS& credentials)
{
    // The whole record is replaced, but a network name stored by an earlier setCredentials2 call
    // is left in place.
    credentials_.credentials = credentials;
}

// Rebuilds the older credentials record from the second layout: the record is zeroed, its size is
// set, and the payload is copied in at the offset of m_u. Selector 0 copies the whole payload and
// keeps the previous network name. Any other selector copies only the 65 key bytes and takes the
// network name from the bytes that follow, up to the first NUL or the payload's end.
void ZelApiLib::setCredentials2(const tZELAPI_8021X_CREDENTIALS2& credentials)
{
    tZELAPI_8021X_CREDENTIALS record{};
    record.m_dwSize = sizeof record;
    auto* payload = reinterpret_cast<unsigned char*>(&record) + offsetof(tZELAPI_8021X_CREDENTIALS, m_u);
    if (credentials.m_dwSelector == 0) {
        std::memcpy(payload, credentials.m_payload, sizeof credentials.m_payload);
        credentials_.credentials = record;
        return;
    }
    // A pre-shared key of 64 characters and its terminator, then the network name.
    constexpr std::size_t keyBytes = 65;
    std::memcpy(payload, credentials.m_payload, keyBytes);
    credentials_.credentials = record;
    const auto* name = reinterpret_cast<const char*>(credentials.m_payload) + keyBytes;
    const std::size_t room = sizeof credentials.m_payload - keyBytes;
    credentials_.networkName.assign(name, std::find(name, name + room, '\0'));
}

// Raises NotConnected before any request is sent. The SSID is queried into a zeroed buffer without
// asking for the needed size. Only the leading length decides m_bHaveSsid; the name itself is only
// logged.
tZELAPI_ADAPTER_STATUS ZelApiLib::adapterStatus()
{
    const auto current = connectedBinding();
    std::array<unsigned char, ssidBufferBytes> ssid{};
    zelapi::queryOid(current.get(), OID_802_11_SSID, ssid.data(), ssidBufferBytes, nullptr);
    std::uint32_t length = 0;
    std::memcpy(&length, ssid.data(), sizeof length);

    tZELAPI_ADAPTER_STATUS status{};
    status.m_dwSize = sizeof status;
    if (length == 0) {
        ZEL_LOG("zelapi.api", ZelLogSeverity::Debug, "OID_802_11_SSID reports a bogus SSID (length %d).",
                static_cast<int>(length));
    } else {
        // The driver's length is not trusted past the name's room.
        const std::size_t shown = std::min<std::size_t>(length, ssidBufferBytes - sizeof length);
        // For example, a reported length of 40 is cut to 32 bytes: the 36-byte buffer less the
        // 4-byte length field.
        const std::string name(reinterpret_cast<const char*>(ssid.data()) + sizeof length, shown);
        ZEL_LOG("zelapi.api", ZelLogSeverity::Debug,
                "OID_802_11_SSID reports an SSID of '%s' (and a length of %d).", name.c_str(),
                static_cast<int>(length));
        status.m_bHaveSsid = 1;
    }
    // The previous status is passed in and the answer is kept, so each call starts from what the
    // last one returned; the first call starts from 0.
    lastSupplicantStatus_ = supplicant_->status(lastSupplicantStatus_);
    status.m_nSupplicantStatus = lastSupplicantStatus_;
    return status;
}

tZELAPI_VXK3X_CONFIG ZelApiLib::readVxk3xConfig(std::uint32_t size)
{
    // Requires a Vxk3x binding, or emulation. The adapter key is opened read-only, and size is
    // handed to the reader unchanged.
    const auto current = vxk3xBinding();
    const zelutils::RegistryKey key = openAdapterKey(*current, winhost::KEY_READ);
    return zelapi::readVxk3xConfig(key.get(), size);
}

void ZelApiLib::writeVxk3xConfig(const tZELAPI_VXK3X_CONFIG& config)
{
    {
        // Not held across the reset: the disconnect lets go of the last reference.
        const auto current = vxk3xBinding();
        const zelutils::RegistryKey readKey = openAdapterKey(*current, winhost::KEY_READ);
        // The present values are read at full size and compared over the caller's m_dwSize bytes.
        // If they match, nothing is written and no reset happens.
        const tZELAPI_VXK3X_CONFIG present = zelapi::readVxk3xConfig(readKey.get(), sizeof present);
        if (sameVxk3xConfig(present, config, config.m_dwSize))
            return;
        const zelutils::RegistryKey key = openAdapterKey(*current, winhost::KEY_WRITE);
        // The block ends after this write, which closes both keys and drops the binding copy
        // before the reset starts.
        zelapi::writeVxk3xConfig(key.get(), config, config.m_dwSize);
    }
    resetAndReconnect("Note: Advanced Configuration of VXK3x chipsets requires resetting the adapter.");
}

tZELAPI_VXK_CONFIG ZelApiLib::readVxkConfig()
{
    const auto current = connectedBinding();
    const zelutils::RegistryKey key = openAdapterKey(*current, winhost::KEY_READ);
    tZELAPI_VXK_CONFIG config{};
    config.m_dwSize = sizeof config;
    config.m_n80211Mode = readVxkMode(key.get());
    return config;
}

void ZelApiLib::writeVxkConfig(const tZELAPI_VXK_CONFIG& config)
{
    // readVxkConfig checks the connection first, so an unconnected call raises before anything is
    // written; an unchanged mode returns without a reset.
    if (readVxkConfig().m_n80211Mode == config.m_n80211Mode)
        return;
    {
        const auto current = connectedBinding();
        const zelutils::RegistryKey key = openAdapterKey(*current, winhost::KEY_WRITE);
        writeVxkMode(key.get(), config.m_n80211Mode);
    }
    resetAndReconnect("Note: Configuration of VXK chipsets requires resetting the adapter.");
}

void ZelApiLib::resetAndReconnect(const char* note)
{
    // The id is copied before disconnect drops the binding. The adapter is then looked up again by
    // id after the reset. If the reset or the reconnect raises, the library is left disconnected.
    const std::string instanceId = connectedBinding()->netCfgInstanceId;
    disconnect();
    ZEL_LOG("zelapi.cfg", ZelLogSeverity::Info, "%s", note);
    resetAdapter(instanceId);
    connect(findAdapterByInstanceId(monitor_->classPath(), instanceId));
}

void ZelApiLib::setConfigEmulation(bool on)
{
    // The flag is set before the binding is checked, so without a binding it still affects
    // vxk3xBinding after a later connect. With a binding, the values are also written to the
    // adapter key; if that write raises, the flag has already changed.
    configEmulation_ = on;
    const auto current = binding();
    if (!current)
        return;  // no adapter key to write
    const zelutils::RegistryKey key = openAdapterKey(*current, winhost::KEY_ALL_ACCESS);
    writeEmulationValues(key.get(), on);
}

FileVersion ZelApiLib::version() const
{
    winhost::DWORD handle = 0;
    const winhost::DWORD size = winhost::GetFileVersionInfoSize(modulePath_.c_str(), &handle);
    if (size == 0)
        zelutils::raiseWindowsError();
    std::vector<unsigned char> block(size);
    zelutils::check(winhost::GetFileVersionInfo(modulePath_.c_str(), handle, size, block.data()));
    void* root = nullptr;
    winhost::UINT length = 0;
    zelutils::check(winhost::VerQueryValue(block.data(), "\\", &root, &length));
    if (length < sizeof(winhost::VS_FIXEDFILEINFO))
        zelutils::raiseWindowsError(winhost::ERROR_RESOURCE_TYPE_NOT_FOUND);
    winhost::VS_FIXEDFILEINFO info;
    std::memcpy(&info, root, sizeof info);
    ZEL_LOG("zelapi.lib", ZelLogSeverity::Info, "Read an zelapi file version of 0x%08x%08x.",
            info.dwFileVersionMS, info.dwFileVersionLS);
    return {info.dwFileVersionMS, info.dwFileVersionLS};
}

}  // namespace zelapi
