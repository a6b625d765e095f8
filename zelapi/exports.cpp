// The fifteen exports: argument checks in their documented order, then the library object.
#include "zelapi/zelapi.h"

#include "callermemory.h"
#include "descriptions.h"
#include "frame.h"
#include "zelapi/library.h"

#include "zelutils/errors.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zelapi::readFromCaller;
using zelutils::zelapi_error;

void requireReadable(const void* address, std::size_t size, const char* name)
{
    // A failed check becomes InvalidParameter carrying the argument's name, so the log names the
    // argument that failed.
    if (!zelapi::isReadable(address, size))
        ZEL_THROW_ZELAPI(zelapi_error::InvalidParameter, name);
}

void requireWritable(const void* address, std::size_t size, const char* name)
{
    if (!zelapi::isWritable(address, size))
        ZEL_THROW_ZELAPI(zelapi_error::InvalidParameter, name);
}

[[noreturn]] void badSize(std::uint32_t size)
{
    // The size is reported as a signed value, so 0xFFFFFFFF appears as -1.
    ZEL_THROW_ZELAPI(zelapi_error::BadSize, static_cast<long long>(static_cast<std::int32_t>(size)));
}

// A record the library reads and must know exactly: readable whole, then exactly its size.
template <typename Record>
Record readExactRecord(const Record* record, const char* name)
{
    requireReadable(record, sizeof(Record), name);
    requireReadable(record, sizeof(std::uint32_t), name);
    const auto size = readFromCaller<std::uint32_t>(record);
    // A smaller size raises BadSize, a larger one raises StructureTooNew, and only an exact match
    // is copied. Example: for a 40-byte Record, a size of 36 fails one way and 44 the other.
    if (size < sizeof(Record))
        badSize(size);
    if (size > sizeof(Record))
        ZEL_THROW_ZELAPI(zelapi_error::StructureTooNew);
    return readFromCaller<Record>(record);
}

// A record the library fills: `probe` bytes writable, then a nonzero size member for which the
// whole record is writable. Returns the size.
std::uint32_t filledRecordSize(const void* record, std::size_t probe, const char* name)
{
    // The probe bytes are checked first because the size member is read from them. The size then
    // decides how much must be writable, and a size of 0 is rejected as InvalidParameter.
    requireWritable(record, probe, name);
    const auto size = readFromCaller<std::uint32_t>(record);
    if (size == 0 || !zelapi::isWritable(record, size))
        ZEL_THROW_ZELAPI(zelapi_error::InvalidParameter, name);
    return size;
}

std::vector<std::string> hardwareIds(const char* const* ids, std::uint32_t count)
{
    // A zero count is rejected before any pointer is read. Each element is then checked on its
    // own, so a null array with a count of 1 fails at element 0.
    if (count == 0)
        ZEL_THROW_ZELAPI(zelapi_error::InvalidParameter, "nHardwareIds");
    std::vector<std::string> texts;
    for (std::uint32_t i = 0; i < count; ++i) {
        requireReadable(ids + i, sizeof *ids, "lpszHardwareIds[i]");
        const char* id = readFromCaller<const char*>(ids + i);
        if (!zelapi::isReadableString(id))
            ZEL_THROW_ZELAPI(zelapi_error::InvalidParameter, "lpszHardwareIds[i]");
        // The library gets copies, not pointers into caller memory.
        texts.push_back(zelapi::stringFromCaller(id));
    }
    return texts;
}

template <typename T>
void writeToCaller(T* address, const T& value)
{
    // Goes through the checked copy, so an unwritable address raises se_error instead of faulting.
    zelapi::copyToCaller(address, &value, sizeof value);
}

// Copies the members of `known` from `from` to the caller's record, leaving the size member.
template <typename Record>
void copyMembersToCaller(Record* record, const Record& filled, std::size_t end)
{
    // Skipping the leading uint32 keeps the caller's size member. `end` is the byte offset just
    // past the last copied member, so end - begin bytes are written.
    constexpr std::size_t begin = sizeof(std::uint32_t);
    zelapi::copyToCaller(reinterpret_cast<char*>(record) + begin,
                         reinterpret_cast<const char*>(&filled) + begin, end - begin);
}

bool outside(std::int32_t value, std::int32_t low, std::int32_t high)
{
    // Both bounds are inclusive: outside(3, 0, 3) is false.
    return value < low || value > high;
}

std::uint32_t vxk3xSize(const tZELAPI_VXK3X_CONFIG* config)
{
    // Only the size member is probed, because shorter records are accepted. filledRecordSize then
    // requires the full reported size to be writable.
    const std::uint32_t size = filledRecordSize(config, sizeof(std::uint32_t), "pConfig");
    // Besides the full size, 20 and 24 are the only smaller sizes accepted; anything else that is
    // smaller raises BadSize.
    if (size < sizeof(tZELAPI_VXK3X_CONFIG) && size != 20 && size != 24)
        badSize(size);
    if (size > sizeof(tZELAPI_VXK3X_CONFIG))
        zelapi::warnLargerRecord(zelapi::FilledRecord::Vxk3xConfig, size, sizeof(tZELAPI_VXK3X_CONFIG));
    return size;
}

std::uint32_t vxkSize(const tZELAPI_VXK_CONFIG* config)
{
    // Unlike the VXK3x record, the whole known record must be writable up front, and no shorter
    // size is accepted.
    const std::uint32_t size = filledRecordSize(config, sizeof(tZELAPI_VXK_CONFIG), "pConfig");
    if (size < sizeof(tZELAPI_VXK_CONFIG))
        badSize(size);
    if (size > sizeof(tZELAPI_VXK_CONFIG))
        zelapi::warnLargerRecord(zelapi::FilledRecord::VxkConfig, size, sizeof(tZELAPI_VXK_CONFIG));
    return size;
}

}  // namespace

extern "C" {

int zelListAdapters(const char* const* lpszHardwareIds, uint32_t nHardwareIds,
                    tZELAPI_ADAPTER_DESCRIPTION** ppDescs, uint32_t* pnDescs)
{
    return zelapi::runExport("zelListAdapters", [&] {
        const auto ids = hardwareIds(lpszHardwareIds, nHardwareIds);
        requireWritable(ppDescs, sizeof *ppDescs, "ppDescs");
        requireWritable(pnDescs, sizeof *pnDescs, "pnDescs");
        // Clearing the outputs before the library call means any later failure leaves the caller
        // with a null pointer and a zero count.
        writeToCaller<tZELAPI_ADAPTER_DESCRIPTION*>(ppDescs, nullptr);
        writeToCaller<uint32_t>(pnDescs, 0);
        const auto adapters = zelapi::library().listAdapters(ids);
        // With no adapters the call succeeds with the cleared outputs, and no block is allocated.
        if (adapters.empty())
            return 0;
        auto block = zelapi::allocateDescriptions(adapters, "zelListAdapters");
        writeToCaller<uint32_t>(pnDescs, static_cast<uint32_t>(adapters.size()));
        writeToCaller(ppDescs, block.get());
        // Release happens only after both writes succeed. If a write raises, the unique_ptr still
        // owns the block and frees it.
        block.release();  // the caller's now
        return 0;
    });
}

int zelConnectByHardwareId(const char* const* lpszHardwareIds, uint32_t nHardwareIds,
                           tZELAPI_ADAPTER_DESCRIPTION** ppDescs, uint32_t* pnDescs)
{
    return zelapi::runExport("zelConnectByHardwareId", [&] {
        const auto ids = hardwareIds(lpszHardwareIds, nHardwareIds);
        // The outputs are optional here: they are checked and cleared only when ppDescs is given,
        // and pnDescs is not looked at otherwise.
        if (ppDescs) {
            requireWritable(ppDescs, sizeof *ppDescs, "ppDescs");
            requireWritable(pnDescs, sizeof *pnDescs, "pnDescs");
            writeToCaller<tZELAPI_ADAPTER_DESCRIPTION*>(ppDescs, nullptr);
            writeToCaller<uint32_t>(pnDescs, 0);
        }
        const auto adapters = zelapi::library().connectByHardwareId(ids);
        // Exactly one adapter returns 0 with no list. Any other count needs both outputs, and a
        // missing one becomes InternalError.
        if (adapters.size() == 1)
            return 0;
        // Several: the caller chooses from their descriptions, and both outputs are needed.
        if (!ppDescs || !pnDescs)
            ZEL_THROW_ZELAPI(zelapi_error::InternalError);
        writeToCaller<uint32_t>(pnDescs, static_cast<uint32_t>(adapters.size()));
        auto block = zelapi::allocateDescriptions(adapters, "zelConnectByHardwareId");
        writeToCaller(ppDescs, block.get());
        block.release();
        // A result of 1 tells the caller to pick one of the descriptions it was handed.
        return 1;
    });
}

int zelConnectByDescription(const tZELAPI_ADAPTER_DESCRIPTION* pDesc)
{
    return zelapi::runExport("zelConnectByDescription", [&] {
        // The description is copied out of caller memory before the library uses it.
        const auto description = readExactRecord(pDesc, "pDesc");
        zelapi::library().connectByDescription(description);
        return 0;
    });
}

int zelDisconnect(void)
{
    return zelapi::runExport("zelDisconnect", [] {
        zelapi::library().disconnect();
        return 0;
    });
}

int zelIssueQueryOid(uint32_t oid, void* pBuffer, uint32_t cbBuffer, uint32_t* pcbNeeded)
{
    return zelapi::runExport("zelIssueQueryOid", [&] {
        // The buffer must be writable for all cbBuffer bytes, and pcbNeeded must be writable too.
        requireWritable(pBuffer, cbBuffer, "pBuffer");
        requireWritable(pcbNeeded, sizeof *pcbNeeded, "pcbNeeded");
        // Without a connection the request fails once it has been announced in the log.
        zelapi::library().queryOid(oid, pBuffer, cbBuffer, pcbNeeded);
        return 0;
    });
}

int zelIssueSetOid(uint32_t oid, void* pBuffer, uint32_t cbBuffer)
{
    return zelapi::runExport("zelIssueSetOid", [&] {
        requireWritable(pBuffer, cbBuffer, "pBuffer");
        zelapi::library().setOid(oid, pBuffer, cbBuffer);
        return 0;
    });
}

int zelSet8021xCredentials(const tZELAPI_8021X_CREDENTIALS* pCreds)
{
    return zelapi::runExport("zelSet8021xCredentials", [&] {
        zelapi::library().setCredentials(readExactRecord(pCreds, "pCreds"));
        return 0;
    });
}

int zelSet8021xCredentials2(const tZELAPI_8021X_CREDENTIALS2* pCreds)
{
    return zelapi::runExport("zelSet8021xCredentials2", [&] {
        zelapi::library().setCredentials2(readExactRecord(pCreds, "pCreds"));
        return 0;
    });
}

int zelGetAdapterStatus(tZELAPI_ADAPTER_STATUS* pAdapterStatus)
{
    return zelapi::runExport("zelGetAdapterStatus", [&] {
        // The connection is required before the size is judged, so a missing connection is
        // reported ahead of a bad size.
        const std::uint32_t size =
            filledRecordSize(pAdapterStatus, sizeof(tZELAPI_ADAPTER_STATUS), "pAdapterStatus");
        auto& library = zelapi::library();
        library.requireConnection();
        if (size < sizeof(tZELAPI_ADAPTER_STATUS))
            badSize(size);
        if (size > sizeof(tZELAPI_ADAPTER_STATUS))
            zelapi::warnLargerRecord(zelapi::FilledRecord::AdapterStatus, size,
                                     sizeof(tZELAPI_ADAPTER_STATUS));
        const tZELAPI_ADAPTER_STATUS status = library.adapterStatus();
        // Only the known members are written, even into a larger record, and the size member is
        // left as the caller set it.
        copyMembersToCaller(pAdapterStatus, status, sizeof status);
        return 0;
    });
}

int zelGetVersion(tZELAPI_VERSION* pVersion)
{
    return zelapi::runExport("zelGetVersion", [&] {
        const std::uint32_t size = filledRecordSize(pVersion, sizeof(tZELAPI_VERSION), "pVersion");
        if (size < sizeof(tZELAPI_VERSION))
            badSize(size);
        if (size > sizeof(tZELAPI_VERSION))
            zelapi::warnLargerRecord(zelapi::FilledRecord::Version, size, sizeof(tZELAPI_VERSION));
        const zelapi::FileVersion version = zelapi::library().version();
        tZELAPI_VERSION filled{};
        filled.m_dwFileVersionMS = version.ms;
        filled.m_dwFileVersionLS = version.ls;
        const int length = std::snprintf(filled.m_szFileVersion, sizeof filled.m_szFileVersion,
                                         "%d.%d.%d.%d", static_cast<int>(version.ms >> 16),
                                         static_cast<int>(version.ms & 0xFFFF),
                                         static_cast<int>(version.ls >> 16),
                                         static_cast<int>(version.ls & 0xFFFF));
        // The text and its terminator; the rest of the field stays as the caller left it.
        const std::size_t textBytes = std::min<std::size_t>(static_cast<std::size_t>(length) + 1,
                                                            sizeof filled.m_szFileVersion);
        // The end offset is the start of the text field plus the text and its terminator.
        copyMembersToCaller(pVersion, filled, offsetof(tZELAPI_VERSION, m_szFileVersion) + textBytes);
        return 0;
    });
}

int zelGetVxk3xConfig(tZELAPI_VXK3X_CONFIG* pConfig)
{
    return zelapi::runExport("zelGetVxk3xConfig", [&] {
        const std::uint32_t size = vxk3xSize(pConfig);
        auto& library = zelapi::library();
        library.requireConnection();
        const tZELAPI_VXK3X_CONFIG config = library.readVxk3xConfig(size);
        // A short record receives only the bytes it has room for. Example: a size of 20 gets bytes
        // 4 to 19.
        copyMembersToCaller(pConfig, config, std::min<std::size_t>(size, sizeof config));
        return 0;
    });
}

int zelSetVxk3xConfig(tZELAPI_VXK3X_CONFIG* pConfig)
{
    return zelapi::runExport("zelSetVxk3xConfig", [&] {
        const std::uint32_t size = vxk3xSize(pConfig);
        // Zero-initialising gives members beyond a short caller record the value 0, which lies
        // inside every range checked below.
        tZELAPI_VXK3X_CONFIG config{};
        zelapi::copyFromCaller(&config, pConfig, std::min<std::size_t>(size, sizeof config));
        // The copy carries the validated size, so the library sees how much of the record the
        // caller supplied.
        config.m_dwSize = size;
        if (outside(config.m_nPowerSaveMode, 0, 2))
            ZEL_THROW_ZELAPI(zelapi_error::InvalidParameter, "pConfig");
        // Each member is range-checked only when the record reaches it. Example: with a size of
        // 20, only m_nPowerSaveMode is checked.
        if (size > 23 && outside(config.m_n80211Mode, 0, 3))
            ZEL_THROW_ZELAPI(zelapi_error::InvalidParameter, "pConfig");
        if (size >= 32 && outside(config.m_nNetworkDensity, 0, 3))
            ZEL_THROW_ZELAPI(zelapi_error::InvalidParameter, "pConfig");
        auto& library = zelapi::library();
        library.requireConnection();
        library.writeVxk3xConfig(config);
        return 0;
    });
}

int zelGetVxkConfig(tZELAPI_VXK_CONFIG* pConfig)
{
    return zelapi::runExport("zelGetVxkConfig", [&] {
        // The size is checked only for its raising; vxkSize has already rejected anything shorter,
        // so the whole known record is written.
        vxkSize(pConfig);
        auto& library = zelapi::library();
        library.requireConnection();
        const tZELAPI_VXK_CONFIG config = library.readVxkConfig();
        copyMembersToCaller(pConfig, config, sizeof config);
        return 0;
    });
}

int zelSetVxkConfig(tZELAPI_VXK_CONFIG* pConfig)
{
    return zelapi::runExport("zelSetVxkConfig", [&] {
        const std::uint32_t size = vxkSize(pConfig);
        tZELAPI_VXK_CONFIG config = readFromCaller<tZELAPI_VXK_CONFIG>(pConfig);
        config.m_dwSize = size;
        // Only m_n80211Mode is range-checked, and this happens before the connection is required.
        if (outside(config.m_n80211Mode, 0, 3))
            ZEL_THROW_ZELAPI(zelapi_error::InvalidParameter, "pConfig");
        auto& library = zelapi::library();
        library.requireConnection();
        library.writeVxkConfig(config);
        return 0;
    });
}

int toggleBoraxConfigEmulation(int flag)
{
    // Outside the frame: nothing is checked and the result means nothing, but no failure may
    // leave the library.
    try {
        // Any nonzero flag turns emulation on.
        zelapi::library().setConfigEmulation(flag != 0);
    } catch (const std::exception& error) {
        zelapi::logExportFailure("toggleBoraxConfigEmulation", error.what());
    } catch (...) {
        zelapi::logExportFailure("toggleBoraxConfigEmulation", "unknown exception");
    }
    // The result is 0 even when the call failed; only the log line shows the failure.
    return 0;
}

}  // extern "C"
