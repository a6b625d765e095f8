// The chip's advanced configuration: text values in the adapter's network-class key, which the
// adapter's driver reads when it starts. Every text form is exact (case and length); any other
// text is a conversion error (std::runtime_error naming the value and the text).
#pragma once

#include "zelapi/zelapi.h"

#include "winhost/registry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zelapi {

// A decimal integer, the whole text.
std::int32_t integerFromText(std::string_view valueName, const std::string& text);

// "gPowerUsage": reads "1" as 2, "2", "3" and "4" as 0, "5" as 1; writes 0 as "3", 1 as "5",
// 2 as "1".
std::int32_t powerSaveFromText(const std::string& text);
std::string powerSaveText(std::int32_t mode);
// "gDot11Mode": "0" to "3".
std::int32_t dot11ModeFromText(const std::string& text);
std::string dot11ModeText(std::int32_t mode);
// "gNwDensity": "Low", "Medium", "High", "Auto".
std::int32_t densityFromText(const std::string& text);
std::string densityText(std::int32_t density);
// The writing forms raise zelapi_error InternalError for a value outside their range.

// The members a Vxk3x record of `size` bytes carries (20: the first four; above 20: the 802.11
// mode; above 24: density and enhanced rates), each from its value or its default. Raises the
// Windows error of a failing read.
tZELAPI_VXK3X_CONFIG readVxk3xConfig(winhost::HKEY key, std::uint32_t size);
// Whether every member a record of `size` bytes carries is the same in both.
bool sameVxk3xConfig(const tZELAPI_VXK3X_CONFIG& current, const tZELAPI_VXK3X_CONFIG& wanted,
                     std::uint32_t size);
// Writes those members, in member order, as REG_SZ.
void writeVxk3xConfig(winhost::HKEY key, const tZELAPI_VXK3X_CONFIG& config, std::uint32_t size);

// "gDot11Mode", which must be there (ERROR_FILE_NOT_FOUND otherwise).
std::int32_t readVxkMode(winhost::HKEY key);
void writeVxkMode(winhost::HKEY key, std::int32_t mode);

// The three values the configuration emulation writes as "1" when on and removes when off.
void writeEmulationValues(winhost::HKEY key, bool on);

}  // namespace zelapi
