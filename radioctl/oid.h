// OID requests to the adapter zelapi manages, and the few NDIS values the library sends.
#pragma once

#include "zelapi/zelapi.h"

#include <cstdint>
#include <cstring>

namespace radioctl {

inline int queryOid(std::uint32_t oid, void* buffer, std::uint32_t length)
{
    std::uint32_t needed = 0;
    return zelIssueQueryOid(oid, buffer, length, &needed);
}

inline int setOid(std::uint32_t oid, const void* buffer, std::uint32_t length)
{
    // zelapi takes a mutable buffer but only reads it for a set.
    return zelIssueSetOid(oid, const_cast<void*>(buffer), length);
}

inline int setOidU32(std::uint32_t oid, std::uint32_t value)
{
    return setOid(oid, &value, sizeof value);
}

// A 32-bit query; nothing when the adapter did not answer.
inline bool queryOidU32(std::uint32_t oid, std::uint32_t* value)
{
    std::uint32_t v = 0;
    if (queryOid(oid, &v, sizeof v) != ZELAPI_SUCCESS)
        return false;
    *value = v;
    return true;
}

}  // namespace radioctl
