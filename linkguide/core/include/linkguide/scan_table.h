// The wizard's copy of the utility's survey: the shared block's 100 records with the count that
// came with "survey ready", sorted for the network list, and the hidden networks counted by kind.
// The bytes come from another process: the reader trusts neither the count nor the records.
#pragma once

#include "radioctl/radioctl.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace linkguide {

// Records with an empty network name, by what they need.
struct HiddenCounts {
    std::uint32_t open = 0;
    std::uint32_t wep = 0;
    std::uint32_t wpa = 0;
    std::uint32_t wpa2 = 0;  // a record may count as WPA and WPA2
};

// Bits of the records' security words.
inline constexpr std::uint32_t kSecurityWpaFamily = 0x2;
inline constexpr std::uint32_t kCipherWpaMask = 0x07;
inline constexpr std::uint32_t kCipherWpa2Mask = 0x70;

struct ScanTable {
    std::array<RT_BSS_ENTRY, RT_MAX_BSS> records{};
    int count = 0;  // 0..RT_MAX_BSS
    HiddenCounts hidden;
};

// Copies the block (bytes missing from a short one read as zero, bytes past 32000 are ignored),
// takes the count clamped to 0..100, ends every network name inside its field, and sorts.
ScanTable read_survey_block(std::span<const std::uint8_t> bytes, std::intptr_t count);

// Strongest first by exchange: each position is compared with every later one and the two whole
// records swap when the later one is stronger.
void sort_by_signal(ScanTable& table);

// The counts of the first `count` records with an empty name.
HiddenCounts count_hidden(const ScanTable& table);

std::string ssid_of(const RT_BSS_ENTRY& record);
bool is_hidden(const RT_BSS_ENTRY& record);
// A hidden network shows as a single space.
std::string list_text(const RT_BSS_ENTRY& record);
// The band picture of the network list (0 any, 1 802.11a, 2 802.11b, 3 802.11g).
int band_picture(const RT_BSS_ENTRY& record);
// "%3d" of the signal.
std::string signal_text(const RT_BSS_ENTRY& record);

}  // namespace linkguide
