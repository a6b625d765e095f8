/*
 * Keeps a fixed-size table of network adapter records in a named shared memory mapping, so every
 * process using this code sees the same records, with access serialised by a named mutex through
 * TableLock. Each record is either free or holds an adapter's instance and component ids, a
 * wireless flag and the process id of its manager, 0 when unmanaged. noteArrival enters adapters,
 * takeManagement binds an adapter and claims it for this process, and the returned
 * ManagementBinding gives the claim back when destroyed. Before a claim is tested, records whose
 * manager has exited are cleared. AdapterIterator walks the registry's network class key and stops
 * at each adapter whose component id matches one of the given patterns, that can be bound, and
 * that no live process manages.
 */
#include "zelapi/adaptermon.h"

#include "transport.h"

#include "zelutils/errors.h"
#include "zelutils/logger.h"
#include "zelutils/winutils.h"

#include "winhost/error.h"
#include "winhost/handles.h"
#include "winhost/mapping.h"
#include "winhost/memory.h"
#include "winhost/process.h"
#include "winhost/sync.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace zelapi {

using namespace winhost;
using zelutils::adapter_error;
using zelutils::ZelLogSeverity;

namespace {

constexpr const char* tableFacility = "zelutils.adaptermon.table";
constexpr const char* iteratorFacility = "zelutils.adaptermon.iterator";

template <std::size_t N>
void storeText(char (&field)[N], const std::string& value)
{
    // The field is zero-filled first, so text shorter than the field is terminated; longer text is
    // cut to the field's size.
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), std::min(N, value.size()));
}

// The field's text, which has no terminator when it fills the field.
template <std::size_t N>
std::string_view fieldText(const char (&field)[N])
{
    // The length is the offset of the first zero byte, or the whole field when it holds none.
    return std::string_view(field, static_cast<std::size_t>(std::find(field, field + N, '\0') - field));
}

// Ids are compared as the table holds them: cut to the field.
bool sameInstanceId(const AdapterMonitorRecord& record, const std::string& netCfgInstanceId)
{
    const std::string_view id(netCfgInstanceId);
    // The argument is cut as storeText would cut it, so an id longer than the field still matches
    // the prefix the table stored.
    return fieldText(record.netCfgInstanceId) == id.substr(0, sizeof record.netCfgInstanceId);
}

DWORD mappingSize()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    const DWORD page = info.dwPageSize;
    // Rounds up to whole pages, always adding one: with 4096-byte pages, 5000 table bytes give
    // 8192, and exactly 8192 give 12288.
    return page * (static_cast<DWORD>(adapterMonitorTableBytes) / page + 1);
}

// The exit code of a recorded manager. A process that has ended and is gone cannot be opened at
// all; it counts as exited with an unknown status.
DWORD managerExitCode(DWORD processId)
{
    // OpenProcess fails with ERROR_INVALID_PARAMETER for a process id that no longer exists. Any
    // other failure is raised rather than taken as an exit.
    const zelutils::KernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
    if (!process) {
        if (GetLastError() == ERROR_INVALID_PARAMETER)
            return EXIT_CODE_UNKNOWN;
        zelutils::raiseWindowsError();
    }
    DWORD code = 0;
    zelutils::check(GetExitCodeProcess(process.get(), &code));
    ZEL_LOG(tableFacility, ZelLogSeverity::Debug, "GetExitCodeProcess returns 0x%08x.", code);
    return code;
}

}  // namespace

// Holds the table's mutex, waiting without limit; an owner that died leaves it to the next.
class AdapterMonitor::TableLock {
public:
    explicit TableLock(const AdapterMonitor& monitor) : mutex_(monitor.mutex_.get())
    {
        // WAIT_ABANDONED still grants ownership, so a process that died holding the mutex does not
        // lock out the others. With INFINITE, any other result is raised, using the last error for
        // WAIT_FAILED.
        const DWORD result = WaitForSingleObject(mutex_, INFINITE);
        if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED)
            zelutils::raiseWindowsError(result == WAIT_FAILED ? zelutils::lastErrorCode : result);
    }
    // Release is bound to scope, so the mutex is let go even when a method throws while holding
    // it.
    ~TableLock() { ReleaseMutex(mutex_); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    HANDLE mutex_;
};

// Closes the bound device handle only when both it and the device are set, then gives back the
// table claim only if one was made. Errors are logged and swallowed because a destructor must not
// throw, and the logging itself is guarded for the same reason.
ManagementBinding::~ManagementBinding()
{
    if (handle != INVALID_HANDLE_VALUE && device)
        device->close(handle);
    if (!monitor)
        return;
    try {
        monitor->releaseManagement(netCfgInstanceId);
    } catch (const std::exception& error) {
        try {
            ZEL_LOG("zelapi.manage", ZelLogSeverity::Warn,
                    "Warning: While disconnecting, the following error was caught & ignored:'%s'",
                    error.what());
        } catch (...) {
            // Nothing more can be done while letting go of the binding.
        }
    }
}

AdapterMonitor::AdapterMonitor(std::shared_ptr<ProtocolDevice> device)
    : device_(std::move(device)), processId_(GetCurrentProcessId())
{
    // The mutex is named, so every process creating it gets the same one and all their TableLocks
    // exclude each other.
    mutex_.reset(CreateMutex(FALSE, adapterMonitorMutexName));
    if (!mutex_)
        zelutils::raiseWindowsError();
    ZEL_LOG(tableFacility, ZelLogSeverity::Debug, "One Record will occupy %d bytes.",
            static_cast<int>(sizeof(AdapterMonitorRecord)));

    // Held from before the mapping exists until its records are initialised, so that a process
    // that opens the mapping meanwhile never sees a table that is not ready.
    TableLock lock(*this);
    const DWORD size = mappingSize();
    mapping_.reset(CreateFileMapping(INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, size,
                                     adapterMonitorMappingName));
    if (!mapping_)
        zelutils::raiseWindowsError();
    // Read right after CreateFileMapping, before any other call can change the last error: it
    // tells whether another process already made the table.
    const bool opened = GetLastError() == ERROR_ALREADY_EXISTS;
    ZEL_LOG(tableFacility, ZelLogSeverity::Info, "Obtained a file mapping in swap (%d bytes, %s).",
            static_cast<int>(size), opened ? "opened" : "created");

    // A length of 0 maps the whole mapping.
    view_ = MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view_)
        zelutils::raiseWindowsError();
    ZEL_LOG(tableFacility, ZelLogSeverity::Info,
            "Mapped swap space into a table of %d records at 0x%08" PRIxPTR ".",
            static_cast<int>(adapterMonitorRecords), reinterpret_cast<std::uintptr_t>(view_));

    // Only the creating process marks records free. An opener found the mapping after its creator
    // had taken the lock, so it waits until those records are marked.
    if (!opened) {
        ZEL_LOG(tableFacility, ZelLogSeverity::Debug, "Zero-initializing the table.");
        for (std::size_t i = 0; i < adapterMonitorRecords; ++i)
            table()[i].free = 1;
    }

    // The version is kept for classPath and bindAdapter.
    version_.dwOSVersionInfoSize = sizeof version_;
    zelutils::check(GetVersionEx(&version_));
}

AdapterMonitor::~AdapterMonitor()
{
    if (view_)
        UnmapViewOfFile(view_);
}

// The first in-use record whose id matches, or null. Callers here hold the table lock.
AdapterMonitorRecord* AdapterMonitor::findPresent(const std::string& netCfgInstanceId)
{
    for (std::size_t i = 0; i < adapterMonitorRecords; ++i) {
        AdapterMonitorRecord& record = table()[i];
        if (record.free == 0 && sameInstanceId(record, netCfgInstanceId))
            return &record;
    }
    return nullptr;
}

void AdapterMonitor::purgeStaleManagers()
{
    ZEL_LOG(tableFacility, ZelLogSeverity::Info, "Purging stale processes from the lookup table...");
    for (std::size_t i = 0; i < adapterMonitorRecords; ++i) {
        AdapterMonitorRecord& record = table()[i];
        // Free records and unmanaged ones are skipped, so only claims held by some process are
        // checked.
        if (record.free != 0 || record.manager == 0)
            continue;
        ZEL_LOG(tableFacility, ZelLogSeverity::Debug, "Checking process 0x%08x.", record.manager);
        const DWORD code = managerExitCode(record.manager);
        if (code == STILL_ACTIVE)
            continue;
        ZEL_LOG(tableFacility, ZelLogSeverity::Warn,
                "Process 0x%08x exited with status 0x%08x.  This entry is stale... purging.",
                record.manager, code);
        // Only the claim is cleared; the adapter's record stays in use.
        record.manager = 0;
    }
    ZEL_LOG(tableFacility, ZelLogSeverity::Info,
            "Purging stale processes from the lookup table...done.");
}

void AdapterMonitor::noteArrival(const std::string& netCfgInstanceId,
                                 const std::string& componentId, bool wirelessService)
{
    TableLock lock(*this);
    AdapterMonitorRecord* table = this->table();
    const char* wzc = wirelessService ? "on" : "off";
    // A record already entered by any process is updated in place and keeps its manager.
    if (AdapterMonitorRecord* found = findPresent(netCfgInstanceId)) {
        ZEL_LOG(tableFacility, ZelLogSeverity::Debug,
                "Process 0x%08x has noted the arrival of device %s, but it appears another "
                "process got in first.  Updating record %d to %s & a WZC setting of %s.",
                processId_, netCfgInstanceId.c_str(), static_cast<int>(found - table),
                componentId.c_str(), wzc);
        storeText(found->componentId, componentId);
        found->wirelessService = wirelessService ? 1 : 0;
        return;
    }
    for (std::size_t i = 0; i < adapterMonitorRecords; ++i) {
        AdapterMonitorRecord& record = table[i];
        if (record.free != 1)
            continue;
        // A fresh record starts unmanaged.
        record.free = 0;
        record.manager = 0;
        storeText(record.netCfgInstanceId, netCfgInstanceId);
        storeText(record.componentId, componentId);
        record.wirelessService = wirelessService ? 1 : 0;
        ZEL_LOG(tableFacility, ZelLogSeverity::Info,
                "Process 0x%08x has noted the arrival of device %s, and has entered it in record "
                "%d with %s & WZC %s.",
                processId_, netCfgInstanceId.c_str(), static_cast<int>(i), componentId.c_str(), wzc);
        return;
    }
    // Reached only when every one of adapterMonitorRecords records is in use.
    ZEL_THROW_ADAPTER(adapter_error::TableFull);
}

std::shared_ptr<ManagementBinding> AdapterMonitor::takeManagement(const AdapterRecord& adapter)
{
    auto binding = std::make_shared<ManagementBinding>();
    binding->device = device_;
    // The device is bound before the table is locked. If a later step throws, the binding's
    // destructor closes this handle, and since `monitor` is still null it gives back no claim.
    binding->handle = bindAdapter(adapter.netCfgInstanceId, true);
    if (binding->handle == INVALID_HANDLE_VALUE)
        ZEL_THROW_ADAPTER(adapter_error::AdapterDeparted, {.id = adapter.netCfgInstanceId});
    {
        TableLock lock(*this);
        // Stale claims are cleared first, so a manager that exited does not show up as
        // ManagedElsewhere.
        purgeStaleManagers();
        AdapterMonitorRecord* record = findPresent(adapter.netCfgInstanceId);
        if (!record)
            ZEL_THROW_ADAPTER(adapter_error::UnknownInstanceId, {.id = adapter.netCfgInstanceId});
        if (record->manager != 0)
            ZEL_THROW_ADAPTER(adapter_error::ManagedElsewhere,
                              {.id = adapter.netCfgInstanceId, .manager = record->manager});
        record->manager = processId_;
        ZEL_LOG(tableFacility, ZelLogSeverity::Warn,
                "Process 0x%08x has taken over management of adapter %s.", processId_,
                adapter.netCfgInstanceId.c_str());
    }
    binding->keyPath = adapter.keyPath;
    binding->netCfgInstanceId = adapter.netCfgInstanceId;
    binding->vxk3x = adapter.vxk3x;
    // Set last: from here on, destroying the binding releases the claim made above.
    binding->monitor = this;
    return binding;
}

void AdapterMonitor::releaseManagement(const std::string& netCfgInstanceId)
{
    TableLock lock(*this);
    // By id as well as by process: while a connection is replaced this process manages two.
    for (std::size_t i = 0; i < adapterMonitorRecords; ++i) {
        AdapterMonitorRecord& record = table()[i];
        if (record.free != 0 || record.manager != processId_ || !sameInstanceId(record, netCfgInstanceId))
            continue;
        record.manager = 0;
        ZEL_LOG(tableFacility, ZelLogSeverity::Info,
                "Process 0x%08x has released management of it's adapter.", processId_);
        return;
    }
    ZEL_THROW_ADAPTER(adapter_error::NotManaging);
}

bool AdapterMonitor::isManaged(const std::string& netCfgInstanceId)
{
    TableLock lock(*this);
    // Purged under the same lock, so an exited manager does not count as managing.
    purgeStaleManagers();
    const AdapterMonitorRecord* record = findPresent(netCfgInstanceId);
    return record && record->manager != 0;
}

std::string AdapterMonitor::classPath() const
{
    // Throws UnsupportedOs for a platform networkClassPath has no path for.
    auto path = networkClassPath(version_);
    if (!path)
        ZEL_THROW_ADAPTER(adapter_error::UnsupportedOs);
    return *path;
}

HANDLE AdapterMonitor::bindAdapter(const std::string& netCfgInstanceId, bool activate)
{
    // Only the NT platform is bound. Callers treat INVALID_HANDLE_VALUE from openAndBind as an
    // adapter that cannot be bound.
    if (version_.dwPlatformId != VER_PLATFORM_WIN32_NT)
        ZEL_THROW_ADAPTER(adapter_error::UnsupportedOs);
    return openAndBind(*device_, netCfgInstanceId, activate);
}

std::vector<AdapterMonitorRecord> AdapterMonitor::records()
{
    TableLock lock(*this);
    // A copy taken under the lock, so it is not changed by other processes afterwards.
    return std::vector<AdapterMonitorRecord>(table(), table() + adapterMonitorRecords);
}

// ---- AdapterIterator ---------------------------------------------------------------------------

AdapterIterator::AdapterIterator(AdapterMonitor& monitor, const std::vector<std::string>& hardwareIds)
    : monitor_(monitor), classPath_(monitor.classPath())
{
    HKEY key = nullptr;
    if (const LONG error = RegOpenKeyEx(HKEY_LOCAL_MACHINE, classPath_, KEY_READ, &key))
        zelutils::raiseWindowsError(static_cast<DWORD>(error));
    classKey_.reset(key);
    for (const std::string& id : hardwareIds)
        expressions_.emplace_back(id, boost::regex::icase);
    // Moves onto the first qualifying adapter, so current() is valid right after construction when
    // one exists.
    next();
}

const AdapterRecord& AdapterIterator::current() const
{
    // After next() has run off the end of the subkeys, current() throws instead of returning a
    // record.
    if (!current_)
        ZEL_THROW_ADAPTER(adapter_error::NoMoreAdapters);
    return *current_;
}

bool AdapterIterator::qualifies(const AdapterRecord& record)
{
    const bool matches = std::any_of(expressions_.begin(), expressions_.end(),
                                     [&](const boost::regex& expression) {
                                         // regex_match needs the whole component id to match, not
                                         // just part of it.
                                         return boost::regex_match(record.componentId, expression);
                                     });
    if (!matches)
        return false;
    // A test bind without activation: the handle is closed at once and only shows that the adapter
    // can be bound.
    const HANDLE handle = monitor_.bindAdapter(record.netCfgInstanceId, false);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    monitor_.device().close(handle);
    return !monitor_.isManaged(record.netCfgInstanceId);
}

void AdapterIterator::next()
{
    // Cleared first, so reaching the end of the subkeys leaves the iterator with no current
    // record.
    current_.reset();
    for (;;) {
        char name[257];
        DWORD nameLength = sizeof name;
        const LONG error = RegEnumKeyEx(classKey_.get(), index_, name, &nameLength);
        if (error == static_cast<LONG>(ERROR_NO_MORE_ITEMS))
            return;
        if (error)
            zelutils::raiseWindowsError(static_cast<DWORD>(error));
        // Advanced before the subkey is read, so the next call resumes after it, even when opening
        // this one raises.
        ++index_;
        HKEY sub = nullptr;
        if (const LONG openError = RegOpenKeyEx(classKey_.get(), name, KEY_READ, &sub))
            zelutils::raiseWindowsError(static_cast<DWORD>(openError));
        const zelutils::RegistryKey subKey(sub);
        AdapterRecord record = readAdapterRecord(subKey.get(), classPath_ + "\\" + name);
        ZEL_LOG(iteratorFacility, ZelLogSeverity::Debug,
                "AdapterIterator is considering Hardware Id %s.", record.componentId.c_str());
        if (qualifies(record)) {
            current_ = std::make_unique<AdapterRecord>(std::move(record));
            return;
        }
    }
}

}  // namespace zelapi
