#include "zelapi/zelapilib.h"

#include "zelutils/errors.h"
#include "zelutils/winutils.h"

#include "winhost/error.h"
#include "winhost/files.h"
#include "winhost/version.h"

#include <algorithm>
#include <cstring>
#include <vector>

// The version record of the library file, read back by zelGetVersion.
ORBX_EMBED_VERSION(ZELAPI_VERSION_MAJOR, ZELAPI_VERSION_MINOR, ZELAPI_VERSION_PATCH, 0);

namespace zelapi {

using zelutils::ZelLogSeverity;
using zelutils::zelapi_error;

namespace {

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

}  // namespace

ZelApiLib::ZelApiLib(const std::filesystem::path& directory, const void* addressInModule)
    : logger_(std::make_shared<zelutils::Logger>())
{
    setUpLogging(*logger_, directory);
    zelutils::installLogger(logger_);
    modulePath_ = moduleFileName(addressInModule);
}

ZelApiLib::~ZelApiLib() = default;

bool ZelApiLib::isConnected() const { return binding_ != nullptr; }

void ZelApiLib::requireConnection() const
{
    if (!isConnected())
        ZEL_THROW_ZELAPI(zelapi_error::NotConnected);
}

void ZelApiLib::adapterUnavailable() const { ZEL_THROW_ZELAPI(zelapi_error::NotConnected); }

void ZelApiLib::listAdapters(const std::vector<std::string>&) { adapterUnavailable(); }

void ZelApiLib::connectByHardwareId(const std::vector<std::string>&) { adapterUnavailable(); }

void ZelApiLib::connectByDescription(const tZELAPI_ADAPTER_DESCRIPTION&) { adapterUnavailable(); }

void ZelApiLib::disconnect() { binding_.reset(); }

void ZelApiLib::queryOid(std::uint32_t, void*, std::uint32_t, std::uint32_t*)
{
    requireConnection();
    adapterUnavailable();
}

void ZelApiLib::setOid(std::uint32_t, void*, std::uint32_t)
{
    requireConnection();
    adapterUnavailable();
}

void ZelApiLib::setCredentials(const tZELAPI_8021X_CREDENTIALS& credentials)
{
    credentials_.credentials = credentials;
}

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

tZELAPI_ADAPTER_STATUS ZelApiLib::adapterStatus()
{
    requireConnection();
    adapterUnavailable();
}

tZELAPI_VXK3X_CONFIG ZelApiLib::readVxk3xConfig(std::uint32_t)
{
    requireConnection();
    adapterUnavailable();
}

void ZelApiLib::writeVxk3xConfig(const tZELAPI_VXK3X_CONFIG&)
{
    requireConnection();
    adapterUnavailable();
}

tZELAPI_VXK_CONFIG ZelApiLib::readVxkConfig()
{
    requireConnection();
    adapterUnavailable();
}

void ZelApiLib::writeVxkConfig(const tZELAPI_VXK_CONFIG&)
{
    requireConnection();
    adapterUnavailable();
}

void ZelApiLib::setConfigEmulation(bool on)
{
    configEmulation_ = on;
    if (!isConnected())
        return;  // no adapter key to write
    adapterUnavailable();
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
