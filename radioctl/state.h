// The library's process-wide state: plain words written by one call and read by another, with no
// lock (the utility's threads only ever write different words).
#pragma once

#include <array>
#include <cstdint>

namespace radioctl {

constexpr int keySlotCount = 4;
constexpr std::uint32_t keySlotSize = 40;
constexpr int instanceIdCacheSize = 100;
constexpr std::size_t instanceIdLength = 38;
constexpr std::size_t ipAdapterNameSize = 100;

struct KeySlot {
    std::array<std::uint8_t, keySlotSize> material{};
    std::uint32_t length = 0;
};

struct LibraryState {
    std::int32_t selectedAdapterIndex = 0;
    char instanceId[instanceIdLength + 1] = {};
    // Instance ids of the class subkeys that match the adapter's hardware id.
    char instanceIdCache[instanceIdCacheSize][40] = {};
    int instanceIdCacheCount = 0;
    char ipAdapterName[ipAdapterNameSize] = {};
    std::array<KeySlot, keySlotCount> keySlots{};
    std::int32_t networkType = 0;
    std::int32_t powerSaveMode = 0;
    std::int32_t densityMode = 0;
    std::int32_t wirelessMode = 2;
    bool modeApplied = false;
};

LibraryState& state();

// Back to the state of a freshly loaded library (for tests that drive several adapters in one
// process); key slots are wiped.
void resetState();

// The registry helpers of the host integration: a 32-bit value under HKEY_LOCAL_MACHINE.
bool readRegistryDword(const char* keyPath, const char* valueName, std::uint32_t* value);
bool writeRegistryDword(const char* keyPath, const char* valueName, std::uint32_t value);

// The adapter's USB hardware id in the two forms: a regular expression for zelapi's enumeration
// and plain text for the registry scan.
inline constexpr const char* hardwareIdPattern = "usb\\\\vid_5e1b&pid_0a47";
inline constexpr const char* hardwareIdText = "usb\\vid_5e1b&pid_0a47";

}  // namespace radioctl
