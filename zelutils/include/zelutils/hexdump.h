// Hex dumps of byte blocks, as binary log records show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zelutils {

// Bytes [begin, end) that must not be shown: a key, for instance.
struct MaskedRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Lower-case hexadecimal. Each full group of 8 bytes is one line: the offset in 8 digits, ": ",
// the bytes as two digits separated by one blank, two blanks, the bytes as characters (32..126
// as themselves, any other as '.') and a newline. A last group of fewer than 8 bytes: the offset,
// ": ", each byte as two digits and a blank, blanks up to 25 columns, one more blank, the
// characters, and no newline. Masked bytes show as "**" and '*'.
std::string hexDump(std::span<const std::uint8_t> bytes, MaskedRange masked = {});

}  // namespace zelutils
