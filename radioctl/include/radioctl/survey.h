// Reading a scan result: the NDIS_802_11_BSSID_LIST_EX a driver answers, turned into survey
// records. Pure: it takes the driver's bytes and nothing else, so that any byte string can be fed
// to it. Every length in the list (the item count, an entry's Length, SsidLength, IELength, an
// element's length) is the driver's word: nothing outside the given bytes is ever read, and an
// entry that does not fit ends the walk with what was read before it.
#pragma once

#include "radioctl/radioctl.h"

#include <cstdint>
#include <span>

namespace radioctl {

// Signal quality in percent, 1 to 100, from dBm: a knee at -80 dBm.
int signalPercent(std::int32_t rssi);
// The channel of a DSConfig in kHz; 0 when it names no channel.
int channelFromKhz(std::uint32_t dsConfig);
// The band code of an NDIS network type (RT_BAND_*); types above 5 give 0.
std::uint32_t bandFromNetworkType(std::uint32_t networkType);
// The cipher flags (RT_CIPHER_*) of the variable information elements of one entry: the bytes
// after the 12 fixed ones.
std::uint32_t cipherFlags(std::span<const std::uint8_t> elements);

// Fills records (cleared one by one as they are written) from a list; returns how many were
// written, at most records.size(). Duplicates of a BSSID are not added again; an 802.11b record
// seen again as OFDM 2.4 GHz becomes 802.11g.
int readBssidList(std::span<const std::uint8_t> list, std::span<RT_BSS_ENTRY> records);

}  // namespace radioctl
