// Arbitrary bytes as a help file to the rich-text reader: it stays inside its input, and what it
// gives is a document of valid UTF-8 runs with sizes in range.
#include "orbx420/rtf.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

bool valid_utf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly the input's size, so that a read past its end is caught.
    const std::vector<char> bytes(data, data + size);
    const orbx420::RtfDocument doc = orbx420::parse_rtf(std::string_view(bytes.data(), bytes.size()));
    for (const auto& p : doc.paragraphs)
        for (const auto& r : p.runs) {
            if (r.text.empty() || !valid_utf8(r.text) || r.half_points < 1 || r.half_points > 3276 ||
                r.colour > 0xFFFFFF)
                __builtin_trap();
        }
    return 0;
}
