/*
 * Renders a byte span as text lines of eight bytes each. Each line carries the offset, the bytes
 * in hex and the same bytes as characters. appendHex and shown each render one byte, or its mask,
 * in one column. hexDump walks the span group by group and decides the blanks and line ends. Empty
 * input gives an empty string.
 */
#include "zelutils/hexdump.h"

#include <algorithm>
#include <cstdio>

namespace zelutils {

namespace {

constexpr std::size_t groupSize = 8;

void appendHex(std::string& out, std::uint8_t byte, bool masked)
{
    if (masked) {
        out += "**";
        return;
    }
    static constexpr char digits[] = "0123456789abcdef";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

char shown(std::uint8_t byte, bool masked)
{
    if (masked)
        return '*';
    return byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '.';
}

}  // namespace

std::string hexDump(std::span<const std::uint8_t> bytes, MaskedRange masked)
{
    // Half-open range: the default {0, 0} and any range with begin >= end mask nothing.
    auto isMasked = [&](std::size_t at) { return at >= masked.begin && at < masked.end; };
    std::string out;
    for (std::size_t offset = 0; offset < bytes.size(); offset += groupSize) {
        const std::size_t count = std::min(groupSize, bytes.size() - offset);
        char position[24];
        // At most 16 hex digits for a 64-bit size_t, plus ": " and the terminator, so 24 bytes
        // always suffice.
        std::snprintf(position, sizeof position, "%08zx: ", offset);
        out += position;
        const std::size_t start = out.size();
        for (std::size_t i = 0; i < count; ++i) {
            appendHex(out, bytes[offset + i], isMasked(offset + i));
            // A full group has no blank after its last byte (8 bytes take 23 columns); a short
            // group gives every byte a trailing blank.
            if (count < groupSize || i + 1 < count)
                out += ' ';
        }
        if (count == groupSize) {
            out += "  ";
        } else {
            // Pads the short group's hex to 25 columns: 3 bytes take 9 columns, so 16 blanks are
            // added, then one more.
            out.append(25 - (out.size() - start), ' ');
            out += ' ';
        }
        for (std::size_t i = 0; i < count; ++i)
            out += shown(bytes[offset + i], isMasked(offset + i));
        // Only full groups end the line, so a dump whose length is a multiple of 8 ends with a
        // newline.
        if (count == groupSize)
            out += '\n';
    }
    return out;
}

}  // namespace zelutils
