// Arbitrary bytes as a driver's scan list to the survey reader: it stays inside the bytes it is
// given and fills records that hold together, whatever the lengths in the list say.
#include "radioctl/survey.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly the input's size, so that a read past its end is caught.
    std::vector<std::uint8_t> list(data, data + size);
    std::vector<RT_BSS_ENTRY> records(RT_MAX_BSS);
    const int count = radioctl::readBssidList(list, records);
    if (count < 0 || count > RT_MAX_BSS)
        __builtin_trap();
    for (int i = 0; i < count; ++i) {
        const RT_BSS_ENTRY& r = records[static_cast<std::size_t>(i)];
        if (r.m_nSignal < 1 || r.m_nSignal > 100 || r.m_szSsid[32] != 0)
            __builtin_trap();
        if ((r.m_nSecurity == RT_SECURITY_WPA) != (r.m_dwCipherFlags != 0) || (r.m_dwCipherFlags & ~0x77u))
            __builtin_trap();
        for (int j = 0; j < i; ++j)
            if (std::memcmp(records[static_cast<std::size_t>(j)].m_Bssid, r.m_Bssid, 6) == 0)
                __builtin_trap();
    }
    return 0;
}
