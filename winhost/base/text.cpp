/*
 * Decodes and encodes UTF-8, and escapes text from outside for printing. printable_text walks the
 * text byte by byte: printable ASCII passes, a backslash is doubled unless kept, and bytes from
 * 0x80 up pass only as a whole sequence that utf8_at accepts and that is not a C1 control. Every
 * other byte becomes \xNN. append_utf8 writes the byte form that utf8_at reads back.
 */
#include "winhost/text.h"

#include <cstdint>
#include <cstdio>

namespace winhost {

namespace {

// C1 controls move a terminal as C0 ones do.
bool printable(std::optional<char32_t> cp)
{
    // An absent code point, where no valid sequence starts, is not printable either.
    return cp && !(*cp >= 0x80 && *cp <= 0x9F);
}

void append_escaped(std::string& out, unsigned char byte)
{
    // "\xNN" is four characters plus the terminating NUL.
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    out += text;
}

}  // namespace

std::optional<char32_t> utf8_at(std::string_view text, std::size_t& i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // The caller must keep i below text.size(), since byte() reads without a check.
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    // Only the second byte's range depends on the lead. For example, E0 needs A0..BF, because E0
    // 80 80 would be an overlong form of U+0000.
    unsigned char low = 0x80, high = 0xbf;  // bounds of the second byte
    // Leads C0 and C1 could only start overlong forms, and F5 and above would exceed U+10FFFF.
    // Those, and continuation bytes 80..BF used as leads, fall to the else branch.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        cp = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        cp = lead & 0x0f;
        if (lead == 0xe0)
            low = 0xa0;
        if (lead == 0xed)
            high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xf0)
            low = 0x90;
        // F4 90 and beyond would encode values above U+10FFFF.
        if (lead == 0xf4)
            high = 0x8f;
    } else {
        return std::nullopt;
    }
    if (i + length > text.size())
        return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xbf;
        if (b < lo || b > hi)
            return std::nullopt;
        // Example: E2 82 AC. cp starts at 2, becomes (2<<6)|2 = 0x82, then (0x82<<6)|0x2C =
        // 0x20AC.
        cp = (cp << 6) | (b & 0x3f);
    }
    i += length;
    return cp;
}

void append_utf8(std::string& out, char32_t cp)
{
    // The form is chosen by size alone. U+20AC is below 0x10000 and gives the three bytes E2 82
    // AC.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

std::string printable_text(std::string_view text, bool keep_backslashes)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\') {
            out += keep_backslashes ? "\\" : "\\\\";
            ++i;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            ++i;
        } else if (std::size_t next = i; byte >= 0x80 && printable(utf8_at(text, next))) {
            out.append(text.substr(i, next - i));
            i = next;
        } else {
            append_escaped(out, byte);
            ++i;
        }
    }
    return out;
}

}  // namespace winhost
