/*
 * Finds where key material starts in an OID request's buffer, and writes the caller's buffer to
 * the debug log as a binary dump with that range masked.
 */
#include "requestdump.h"

#include "callermemory.h"

#include "zelutils/errors.h"
#include "zelutils/logger.h"

#include <algorithm>
#include <vector>

namespace zelapi {

zelutils::MaskedRange keyMaterial(std::uint32_t oid, std::size_t length)
{
    // OIDs not listed start the range at length, so it is empty and nothing is masked.
    std::size_t from = length;
    switch (oid) {
    case OID_802_11_ADD_WEP:
        from = 12;  // NDIS_802_11_WEP.KeyMaterial
        break;
    case OID_802_11_ADD_KEY:
        from = 32;  // NDIS_802_11_KEY.KeyMaterial
        break;
    case OID_DRIVER_WPA_REQUEST:
        from = 56;
        break;
    default:
        break;
    }
    // The start is capped at length. An OID_802_11_ADD_KEY buffer of 20 bytes gives {20, 20} and
    // masks nothing, while one of 48 bytes masks bytes 32 to 48.
    return {std::min(from, length), length};
}

void logRequestBuffer(std::uint32_t oid, const void* callerBuffer, std::size_t length)
{
    const auto logger = zelutils::currentLogger();
    // The check comes before the copy, so the caller's memory is read only when a handler takes
    // Debug records of facility nil.
    if (!logger || !logger->wants("nil", zelutils::ZelLogSeverity::Debug))
        return;
    std::vector<std::uint8_t> bytes(length);
    copyFromCaller(bytes.data(), callerBuffer, length);
    zelutils::logBinary(zelutils::ZelLogSeverity::Debug, zelutils::sourceUnit(__FILE__), __LINE__,
                        bytes, keyMaterial(oid, length));
}

}  // namespace zelapi
