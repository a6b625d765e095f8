// Arbitrary bytes as the survey block the wizard reads: the first 8 bytes are the count that came
// with "survey ready" (any value the other process may send), the rest the block. The table stays
// inside its 100 records, sorted, and every text the list shows fits its field.
#include "linkguide/scan_table.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::int64_t count = 0;
    const std::size_t head = size < sizeof count ? size : sizeof count;
    std::memcpy(&count, data, head);
    const std::span<const std::uint8_t> block(data + head, size - head);
    const linkguide::ScanTable table = linkguide::read_survey_block(block, static_cast<std::intptr_t>(count));
    if (table.count < 0 || table.count > RT_MAX_BSS)
        __builtin_trap();
    std::uint32_t hidden = 0;
    for (int i = 0; i < table.count; ++i) {
        const RT_BSS_ENTRY& r = table.records[static_cast<std::size_t>(i)];
        if (i > 0 && r.m_nSignal > table.records[static_cast<std::size_t>(i - 1)].m_nSignal)
            __builtin_trap();
        if (linkguide::list_text(r).size() > 33 || linkguide::signal_text(r).size() > 3)
            __builtin_trap();
        const int picture = linkguide::band_picture(r);
        if (picture < 0 || picture > 3)
            __builtin_trap();
        hidden += linkguide::is_hidden(r);
    }
    const linkguide::HiddenCounts& h = table.hidden;
    if (h.open + h.wep > hidden || h.wpa > hidden || h.wpa2 > hidden)
        __builtin_trap();
    return 0;
}
