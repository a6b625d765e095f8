// The adapter monitor: which adapters are present and which process manages each, in a table
// that every process of the machine shares (a named file mapping under a named mutex), so that
// at most one process at a time manages an adapter. Also the walk over the adapters a program may
// take under management.
#pragma once

#include "zelapi/adapterrecord.h"
#include "zelapi/protocoldevice.h"

#include "zelutils/handles.h"

#include "winhost/host.h"
#include "winhost/types.h"

#include <boost/regex.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelapi {

// The kernel objects of the table; every process uses exactly these names, this layout and count.
constexpr const char* adapterMonitorMutexName =
    "ZEL_ADAPTER_MONITOR_MUTEX-###A3D58E17-2C64-4b09-B7E1-5F0926C4D8A3###";
constexpr const char* adapterMonitorMappingName =
    "ZEL_ADAPTER_MONITOR_FILE_MAPPING_VER_1_0_0_0-###6E1C9B45-8F27-4d30-A5B8-2D71F0E93C56###";

// One record of the shared table.
struct AdapterMonitorRecord {
    std::uint32_t free;             // 1: unused; 0: a present adapter
    std::uint32_t manager;          // process id of the managing process; 0 for none
    char netCfgInstanceId[39];      // cut at 39 bytes
    char componentId[38];           // cut at 38 bytes
    std::uint8_t padding[3];
    std::uint32_t wirelessService;  // 0 or 1; stored, not used here
};
static_assert(sizeof(AdapterMonitorRecord) == 92);
static_assert(offsetof(AdapterMonitorRecord, manager) == 4);
static_assert(offsetof(AdapterMonitorRecord, netCfgInstanceId) == 8);
static_assert(offsetof(AdapterMonitorRecord, componentId) == 47);
static_assert(offsetof(AdapterMonitorRecord, padding) == 85);
static_assert(offsetof(AdapterMonitorRecord, wirelessService) == 88);

constexpr std::size_t adapterMonitorRecords = 30;
constexpr std::size_t adapterMonitorTableBytes = adapterMonitorRecords * sizeof(AdapterMonitorRecord);
static_assert(adapterMonitorTableBytes == 2760);

class AdapterMonitor;

// The binding to the adapter this process manages. Shared by reference count; when the last
// reference goes the handle is closed and the adapter's manager is cleared in the table (a failure
// there is logged, not raised).
struct ManagementBinding {
    ManagementBinding() = default;
    ~ManagementBinding();
    ManagementBinding(const ManagementBinding&) = delete;
    ManagementBinding& operator=(const ManagementBinding&) = delete;

    std::shared_ptr<ProtocolDevice> device;  // the device the handle belongs to
    winhost::HANDLE handle = winhost::INVALID_HANDLE_VALUE;
    std::string keyPath;
    std::string netCfgInstanceId;
    bool vxk3x = false;
    AdapterMonitor* monitor = nullptr;
};

class AdapterMonitor {
public:
    // Opens or creates the mutex and the mapping and maps the table; a table this call created is
    // initialised to 30 free records. Reads the system's version. Raises the Windows error of a
    // failing call.
    explicit AdapterMonitor(std::shared_ptr<ProtocolDevice> device);
    ~AdapterMonitor();
    AdapterMonitor(const AdapterMonitor&) = delete;
    AdapterMonitor& operator=(const AdapterMonitor&) = delete;

    // Records that the adapter is present (a new record, or the one another process made).
    // Raises adapter_error TableFull when all 30 records are in use.
    void noteArrival(const std::string& netCfgInstanceId, const std::string& componentId,
                     bool wirelessService);

    // Binds the adapter with activation and makes this process its manager. Raises adapter_error
    // AdapterDeparted (cannot be bound), UnknownInstanceId (never noted) or ManagedElsewhere
    // (a live manager, this process included).
    std::shared_ptr<ManagementBinding> takeManagement(const AdapterRecord& record);

    // Whether a present adapter of that id has a manager (stale managers purged first).
    bool isManaged(const std::string& netCfgInstanceId);

    // The network class key of this system; raises adapter_error UnsupportedOs.
    std::string classPath() const;

    // Opens and binds the protocol driver to the adapter (see openAndBind); raises
    // adapter_error UnsupportedOs outside the NT family.
    winhost::HANDLE bindAdapter(const std::string& netCfgInstanceId, bool activate);

    ProtocolDevice& device() const { return *device_; }
    // Replaces the device later bindings use (tests).
    void useDevice(std::shared_ptr<ProtocolDevice> device) { device_ = std::move(device); }

    // A copy of the table as it is now.
    std::vector<AdapterMonitorRecord> records();

private:
    friend struct ManagementBinding;
    class TableLock;

    // Clears this process as the manager of the adapter; adapter_error NotManaging when it is not.
    void releaseManagement(const std::string& netCfgInstanceId);
    void purgeStaleManagers();
    AdapterMonitorRecord* findPresent(const std::string& netCfgInstanceId);
    AdapterMonitorRecord* table() const { return static_cast<AdapterMonitorRecord*>(view_); }

    std::shared_ptr<ProtocolDevice> device_;
    zelutils::KernelHandle mutex_;
    zelutils::KernelHandle mapping_;
    winhost::DWORD processId_ = 0;
    void* view_ = nullptr;
    winhost::OSVERSIONINFOEX version_{};
};

// The adapters whose component id one of the hardware id expressions matches whole (ignoring
// case), that can be bound, and that no process manages; in class key order.
class AdapterIterator {
public:
    // Opens the class key and moves to the first such adapter. Raises the Windows error of a
    // failing registry call and the expression error of a malformed hardware id.
    AdapterIterator(AdapterMonitor& monitor, const std::vector<std::string>& hardwareIds);

    bool atEnd() const { return !current_; }
    // Raises adapter_error NoMoreAdapters at the end.
    const AdapterRecord& current() const;
    void next();

private:
    bool qualifies(const AdapterRecord& record);

    AdapterMonitor& monitor_;
    std::string classPath_;
    zelutils::RegistryKey classKey_;
    std::vector<boost::regex> expressions_;
    winhost::DWORD index_ = 0;
    std::unique_ptr<AdapterRecord> current_;
};

}  // namespace zelapi
