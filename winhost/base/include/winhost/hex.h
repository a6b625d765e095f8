// Hexadecimal digits, as the host's text formats write bytes (.reg files, scenarios, tools).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace winhost {

// The value of one digit, or -1 when `c` is not a hexadecimal digit.
constexpr int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two digits a byte, no separators.
inline std::string hex_text(std::span<const std::uint8_t> bytes, bool upper = true)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

}  // namespace winhost
