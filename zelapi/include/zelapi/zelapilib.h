// ZelApiLib: the chipset access library's one object per process, behind the exports.
#pragma once

#include "zelapi/adaptermon.h"
#include "zelapi/adapterrecord.h"
#include "zelapi/protocoldevice.h"
#include "zelapi/supplicant.h"
#include "zelapi/zelapi.h"

#include "zelutils/logger.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelapi {

struct FileVersion {
    std::uint32_t ms = 0;
    std::uint32_t ls = 0;
};

class ZelApiLib {
public:
    // Opens the "MY" certificate store and the supplicant's global context, sets up logging from
    // "zelapilogging.cfg" in `directory` (or the built-in default), installs the logger as the
    // process-wide one, creates the adapter monitor on `device`, and takes the path of the module
    // that holds `addressInModule`. Raises on any failure.
    ZelApiLib(const std::filesystem::path& directory, const void* addressInModule,
              SupplicantSetup supplicant,
              std::shared_ptr<ProtocolDevice> device = machineProtocolDevice());
    ~ZelApiLib();
    ZelApiLib(const ZelApiLib&) = delete;
    ZelApiLib& operator=(const ZelApiLib&) = delete;

    bool isConnected() const;
    // Raises zelapi_error NotConnected unless connected.
    void requireConnection() const;

    // The adapters that match one of the hardware id expressions, are present and are managed by
    // no process, each noted in the adapter monitor's table.
    std::vector<AdapterRecord> listAdapters(const std::vector<std::string>& hardwareIds);
    // Lists; raises NoAdapter when none is found and connects when exactly one is. Returns what
    // was found.
    std::vector<AdapterRecord> connectByHardwareId(const std::vector<std::string>& hardwareIds);
    // Connects to the adapter of the description's NetCfgInstanceId.
    void connectByDescription(const tZELAPI_ADAPTER_DESCRIPTION& description);
    // Takes the adapter under management and matches it in the supplicant; a previous
    // connection is released once the new one is taken.
    void connect(const AdapterRecord& adapter);
    // Releases the binding and the supplicant's adapter context; failures are logged only.
    void disconnect();

    // OID requests on the caller's buffer. A query stores the driver's bytes-needed count at
    // `needed` (caller memory) once the driver has answered, whatever the outcome. A set runs the
    // OID's hook first.
    void queryOid(std::uint32_t oid, void* buffer, std::uint32_t length, std::uint32_t* needed);
    void setOid(std::uint32_t oid, void* buffer, std::uint32_t length);

    void setCredentials(const tZELAPI_8021X_CREDENTIALS& credentials);
    void setCredentials2(const tZELAPI_8021X_CREDENTIALS2& credentials);
    const CredentialsHolder& credentials() const { return credentials_; }
    SupplicantControl& supplicant() { return *supplicant_; }

    tZELAPI_ADAPTER_STATUS adapterStatus();
    // The configuration of the managed adapter. The Vxk3x forms raise NotVxk3x for another
    // adapter unless the emulation is on. A write that changes something resets the adapter and
    // connects to it again.
    tZELAPI_VXK3X_CONFIG readVxk3xConfig(std::uint32_t size);
    void writeVxk3xConfig(const tZELAPI_VXK3X_CONFIG& config);
    tZELAPI_VXK_CONFIG readVxkConfig();
    void writeVxkConfig(const tZELAPI_VXK_CONFIG& config);
    // Sets the emulation flag and, with an adapter connected, writes or removes its values.
    void setConfigEmulation(bool on);
    bool configEmulation() const { return configEmulation_; }

    // The file version of the library's own file.
    FileVersion version() const;
    const std::string& modulePath() const { return modulePath_; }

    AdapterMonitor& monitor() { return *monitor_; }
    // The binding of the managed adapter; empty when not connected.
    std::shared_ptr<ManagementBinding> binding() const;
    // Replaces the protocol device later connections use (tests).
    void useDevice(std::shared_ptr<ProtocolDevice> device);

private:
    std::shared_ptr<ManagementBinding> connectedBinding() const;
    std::shared_ptr<ManagementBinding> vxk3xBinding() const;
    // Disconnects, resets the adapter and connects to it again, logging `note`.
    void resetAndReconnect(const char* note);

    // Made after the logger and gone after the binding, which refers to it.
    std::unique_ptr<AdapterMonitor> monitor_;
    // Its contexts are released after the binding.
    std::unique_ptr<SupplicantControl> supplicant_;
    mutable std::mutex bindingLock_;  // only the pointer; requests run outside it
    std::shared_ptr<ManagementBinding> binding_;
    CredentialsHolder credentials_;
    OidHookTable hooks_;
    std::shared_ptr<zelutils::Logger> logger_;
    std::string modulePath_;
    std::int32_t lastSupplicantStatus_ = 0;
    bool configEmulation_ = false;
};

// Fills the logger from "zelapilogging.cfg" in `directory`: a missing file, or a folder of that
// name, gives threshold debug and one debugger-output handler for the facilities
// "(zelapi|zelutils)\.(?!ndis).*"; a file that cannot be opened configures from empty text.
// Configuration errors are raised.
void setUpLogging(zelutils::Logger& logger, const std::filesystem::path& directory);

}  // namespace zelapi
