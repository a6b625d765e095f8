// The binary dump of an OID request's buffer, with key material hidden.
#pragma once

#include "zelutils/hexdump.h"

#include <cstddef>
#include <cstdint>

namespace zelapi {

constexpr std::uint32_t OID_802_11_ADD_WEP = 0x0D010113;
constexpr std::uint32_t OID_802_11_ADD_KEY = 0x0D01011D;
// The driver's WPA request: network name, access point, and the pre-shared key at offset 56.
constexpr std::uint32_t OID_DRIVER_WPA_REQUEST = 0x813BFE1C;

// The bytes of a request buffer that carry a key: from the key material to the end of the
// buffer, since the length fields before it are the caller's and are not trusted.
zelutils::MaskedRange keyMaterial(std::uint32_t oid, std::size_t length);

// Logs the caller's buffer as a binary debug record (facility "nil") with its key material
// masked, when a handler takes such records. Raises se_error when the buffer cannot be read.
void logRequestBuffer(std::uint32_t oid, const void* callerBuffer, std::size_t length);

}  // namespace zelapi
