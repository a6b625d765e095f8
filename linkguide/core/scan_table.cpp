/*
 * Turns a raw block of survey records into a ScanTable. The bytes are copied over the fixed record
 * array and each SSID is cut to its buffer. The count is clamped, the records are sorted strongest
 * first, and hidden networks are tallied by security kind. The other helpers read one record for
 * display: its name, whether it is hidden, its list text, a band picture index and its signal as
 * text.
 */
#include "linkguide/scan_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace linkguide {

ScanTable read_survey_block(std::span<const std::uint8_t> bytes, std::intptr_t count)
{
    ScanTable table;
    // Bytes past the record array are dropped, and a short block leaves the later records as the
    // table was built.
    const std::size_t n = std::min(bytes.size(), sizeof table.records);
    if (n > 0)
        std::memcpy(table.records.data(), bytes.data(), n);
    // Forcing the last byte to zero keeps every SSID terminated inside its own buffer, whatever
    // the block held.
    for (RT_BSS_ENTRY& r : table.records)
        r.m_szSsid[sizeof r.m_szSsid - 1] = '\0';
    // The count comes from the caller, not from the byte size: -3 gives 0, and anything above
    // RT_MAX_BSS gives RT_MAX_BSS.
    table.count = static_cast<int>(std::clamp<std::intptr_t>(count, 0, RT_MAX_BSS));
    sort_by_signal(table);
    table.hidden = count_hidden(table);
    return table;
}

void sort_by_signal(ScanTable& table)
{
    const int n = std::clamp(table.count, 0, static_cast<int>(RT_MAX_BSS));
    // Swapping whenever a later record is stronger leaves the strongest remaining record at p.
    // Signals 40, 70, 55 become 70, 40, 55 and then 70, 55, 40. Equal signals may change order.
    for (int p = 0; p < n; ++p)
        for (int q = p + 1; q < n; ++q)
            if (table.records[q].m_nSignal > table.records[p].m_nSignal)
                std::swap(table.records[p], table.records[q]);
}

HiddenCounts count_hidden(const ScanTable& table)
{
    HiddenCounts counts;
    const int n = std::clamp(table.count, 0, static_cast<int>(RT_MAX_BSS));
    for (int i = 0; i < n; ++i) {
        const RT_BSS_ENTRY& r = table.records[i];
        if (!is_hidden(r))
            continue;
        // A hidden record lands in open or wep, or else in wpa and/or wpa2. One whose cipher flags
        // hold both masks counts twice, and one with neither counts nowhere.
        if (r.m_nPrivacy == 0) {
            ++counts.open;
            continue;
        }
        if ((r.m_nSecurity & kSecurityWpaFamily) == 0) {
            ++counts.wep;
            continue;
        }
        if (r.m_dwCipherFlags & kCipherWpaMask)
            ++counts.wpa;
        if (r.m_dwCipherFlags & kCipherWpa2Mask)
            ++counts.wpa2;
    }
    return counts;
}

std::string ssid_of(const RT_BSS_ENTRY& record)
{
    // strnlen stops at the buffer end, so a buffer filled to its last byte still gives a bounded
    // string.
    return std::string(record.m_szSsid, strnlen(record.m_szSsid, sizeof record.m_szSsid));
}

bool is_hidden(const RT_BSS_ENTRY& record) { return record.m_szSsid[0] == '\0'; }

std::string list_text(const RT_BSS_ENTRY& record) { return " " + ssid_of(record); }

int band_picture(const RT_BSS_ENTRY& record)
{
    switch (record.m_nBand) {
    case RT_BAND_B: return 2;
    case RT_BAND_G: return 3;
    case RT_BAND_A: return 1;
    default: return 0;
    }
}

std::string signal_text(const RT_BSS_ENTRY& record)
{
    char text[8];
    // %3d pads to three characters, so 7 becomes "  7" and -65 stays "-65". snprintf cuts anything
    // beyond seven characters.
    std::snprintf(text, sizeof text, "%3d", record.m_nSignal);
    return text;
}

}  // namespace linkguide
