// ZelApiLib: the chipset access library's one object per process, behind the exports.
#pragma once

#include "zelapi/zelapi.h"

#include "zelutils/logger.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zelapi {

// The binding to the adapter this process manages (protocol-driver handle, class key path,
// NetCfgInstanceId, Vxk3x flag); made by the adapter monitor when an adapter is taken under
// management.
struct ManagementBinding;

// What the supplicant is configured from when the caller associates.
struct CredentialsHolder {
    std::uint32_t authenticationMode = 0;
    tZELAPI_8021X_CREDENTIALS credentials{};
    std::uint32_t encryptionStatus = 0;
    std::string networkName;
};

struct FileVersion {
    std::uint32_t ms = 0;
    std::uint32_t ls = 0;
};

class ZelApiLib {
public:
    // Sets up logging from "zelapilogging.cfg" in `directory` (or the built-in default), installs
    // the logger as the process-wide one, and takes the path of the module that holds
    // `addressInModule`. Raises on any failure.
    ZelApiLib(const std::filesystem::path& directory, const void* addressInModule);
    ~ZelApiLib();
    ZelApiLib(const ZelApiLib&) = delete;
    ZelApiLib& operator=(const ZelApiLib&) = delete;

    bool isConnected() const;
    // Raises zelapi_error NotConnected unless connected.
    void requireConnection() const;

    // Adapter enumeration and management. Until the adapter monitor binds adapters no adapter
    // can be listed or connected, and these answer NotConnected.
    void listAdapters(const std::vector<std::string>& hardwareIds);
    void connectByHardwareId(const std::vector<std::string>& hardwareIds);
    void connectByDescription(const tZELAPI_ADAPTER_DESCRIPTION& description);
    // Releases the binding, if any.
    void disconnect();

    // OID requests on the caller's buffer. A query stores the driver's bytes-needed count at
    // `needed` (caller memory) once the driver has answered, whatever the outcome.
    void queryOid(std::uint32_t oid, void* buffer, std::uint32_t length, std::uint32_t* needed);
    void setOid(std::uint32_t oid, void* buffer, std::uint32_t length);

    void setCredentials(const tZELAPI_8021X_CREDENTIALS& credentials);
    void setCredentials2(const tZELAPI_8021X_CREDENTIALS2& credentials);
    const CredentialsHolder& credentials() const { return credentials_; }

    tZELAPI_ADAPTER_STATUS adapterStatus();
    tZELAPI_VXK3X_CONFIG readVxk3xConfig(std::uint32_t size);
    void writeVxk3xConfig(const tZELAPI_VXK3X_CONFIG& config);
    tZELAPI_VXK_CONFIG readVxkConfig();
    void writeVxkConfig(const tZELAPI_VXK_CONFIG& config);
    void setConfigEmulation(bool on);
    bool configEmulation() const { return configEmulation_; }

    // The file version of the library's own file.
    FileVersion version() const;
    const std::string& modulePath() const { return modulePath_; }

private:
    // Raises NotConnected for the operations whose adapter side is not reachable yet.
    [[noreturn]] void adapterUnavailable() const;

    std::shared_ptr<ManagementBinding> binding_;
    CredentialsHolder credentials_;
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
