/*
 * Writes a registry key and the tree below it to a .reg file, and reads such files back into
 * ordered operations that are applied in one transaction. Export first resolves the stored case of
 * the path (stored_path), then walks the tree depth first (export_tree); export_key and
 * export_values feed each key and value into a Writer. The Writer collects UTF-8 lines and
 * converts them once, at the end, to UTF-16LE or code page 1252, and the file is written only when
 * the whole walk succeeded. Import runs file bytes through file_lines (decoding and splitting),
 * then through Parser, a line-by-line state machine that throws ParseError at the first fault,
 * giving a vector of RegFileOperation. apply runs those operations in order, keeping the handle of
 * the last created key for the value operations after it, and RegApplyOperations wraps that in
 * RegRunInTransaction.
 */
#include "winhost/regfile.h"

#include "winhost/error.h"
#include "winhost/hex.h"
#include "winhost/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace winhost {

namespace fs = std::filesystem;

namespace {

// A file's first line is compared with these after trailing blanks are trimmed; the header also
// decides how hex(1), hex(2) and hex(7) data is read.
constexpr std::string_view kVersion5Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRegedit4Header = "REGEDIT4";
// 64 MiB: RegParseFile refuses larger files before reading them, and kMaxLine (1 MiB) bounds each
// decoded line in file_lines.
constexpr std::uintmax_t kMaxFileSize = 64u << 20;
constexpr std::size_t kMaxLine = 1u << 20;
// Used as the RegEnumKeyEx buffer size in export_tree and as check_key_path's limit on each path
// part; kMaxValueName is compared with the UTF-8 byte length of a parsed value name.
constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr std::size_t kHexWidth = 77;  // columns of hex data before the continuation backslash

// ---- text ----

char ascii_upper(char c)
{
    // ASCII only: root names and the words dword:, hex: and hex( match in any case of a to z, but
    // other letters must match exactly, unlike RegFoldName.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_nocase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

bool starts_nocase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equal_nocase(text.substr(0, prefix.size()), prefix);
}

bool is_utf8(std::string_view text)
{
    // True only when the text decodes as UTF-8 from start to end; plain_text uses it so that a
    // Version5 quoted line never widens stray bytes as Latin-1 on the way to UTF-16.
    for (std::size_t i = 0; i < text.size();)
        if (!utf8_at(text, i))
            return false;
    return true;
}

// Registry text to UTF-16; a byte that does not start well-formed UTF-8 is a Latin-1 character.
std::u16string to_utf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // The raw byte is the fallback: when decoding fails, that byte alone becomes the code
        // point (its Latin-1 character) and the loop steps one byte.
        char32_t cp = static_cast<unsigned char>(text[i]);
        if (const std::optional<char32_t> decoded = utf8_at(text, i))
            cp = *decoded;
        else
            ++i;
        // Characters beyond the BMP become a surrogate pair, e.g. U+1F600: 0x1F600 - 0x10000 =
        // 0xF600, high unit 0xD800 + 0x3D = 0xD83D, low unit 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// UTF-16 to registry text; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate followed by a low one joins back into one code point and consumes both
        // units: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
            text[i + 1] <= 0xdfff) {
            cp = 0x10000 + ((cp - 0xd800) << 10) + (text[i + 1] - 0xdc00);
            ++i;
        } else if (cp >= 0xd800 && cp <= 0xdfff) {
            cp = 0xfffd;
        }
        append_utf8(out, cp);
    }
    return out;
}

std::u16string utf16_from_bytes(std::span<const BYTE> bytes)
{
    // Little-endian pairs, low byte first; only bytes.size() / 2 units are made, so an odd last
    // byte is left out here and text_from_utf16_bytes adds it back.
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

std::vector<BYTE> bytes_from_utf16(std::u16string_view text)
{
    std::vector<BYTE> out;
    out.reserve(text.size() * 2);
    for (char16_t unit : text) {
        // Low byte first, the inverse of utf16_from_bytes.
        out.push_back(static_cast<BYTE>(unit & 0xff));
        out.push_back(static_cast<BYTE>(unit >> 8));
    }
    return out;
}

// Types whose data a Version5 file holds as UTF-16LE.
bool is_text_type(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// ---- Windows code page 1252, the text of REGEDIT4 files ----

// The characters of bytes 0x80 to 0x9F; the five bytes the code page leaves out stand for the
// C1 controls of the same number, as Windows converts them.
constexpr char16_t kCp1252High[32] = {
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178};

std::string cp1252_to_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes 0x80 to 0x9F go through the table at index b - 0x80; every other byte is the code
        // point of the same number, so this conversion cannot fail.
        append_utf8(out, b >= 0x80 && b < 0xa0 ? kCp1252High[b - 0x80] : char32_t{b});
    }
    return out;
}

// Registry text (UTF-8) in code page 1252; nullopt when it is not UTF-8 or holds a character
// the code page does not have.
std::optional<std::string> utf8_to_cp1252(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::optional<char32_t> cp = utf8_at(text, i);
        if (!cp)
            return std::nullopt;
        // Code points below 0x80 and from 0xA0 to 0xFF are the same byte in the code page;
        // anything else must be found in the table, and its index plus 0x80 is the byte.
        if (*cp < 0x80 || (*cp >= 0xa0 && *cp <= 0xff)) {
            out.push_back(static_cast<char>(*cp));
            continue;
        }
        const auto* hit = std::find(std::begin(kCp1252High), std::end(kCp1252High), *cp);
        if (hit == std::end(kCp1252High))
            return std::nullopt;
        out.push_back(static_cast<char>(0x80 + (hit - std::begin(kCp1252High))));
    }
    return out;
}

// Text data (type 1, 2 or 7) in the hex(N) lines of a REGEDIT4 file: code page 1252 bytes, or
// UTF-16LE where the code page lacks a character. A reader tells them apart by the terminator:
// code page text ends in one NUL byte (a string list in two), UTF-16 text in a whole NUL unit.
bool regedit4_reads_as_utf16(DWORD type, std::span<const BYTE> bytes)
{
    // Counts the NUL bytes at the end. REG_SZ "A" as code page bytes {41,00} has one and reads as
    // code page; as UTF-16 {41,00,00,00} it has three and reads as UTF-16. A REG_MULTI_SZ needs
    // four, because a code page list already ends in two NUL bytes. An odd size is never UTF-16.
    const auto nuls = static_cast<std::size_t>(
        std::find_if(bytes.rbegin(), bytes.rend(), [](BYTE b) { return b != 0; }) - bytes.rbegin());
    return bytes.size() % 2 == 0 && nuls >= (type == REG_MULTI_SZ ? 4u : 2u);
}

// UTF-16LE bytes as registry text; an odd last byte is kept as it is, not dropped.
std::string text_from_utf16_bytes(std::span<const BYTE> bytes)
{
    std::string text = to_utf8(utf16_from_bytes(bytes));
    // E.g. {41,00,42} gives "A" followed by the byte 0x42.
    if (bytes.size() % 2)
        text.push_back(static_cast<char>(bytes.back()));
    return text;
}

// Registry text as a REGEDIT4 file holds it in hex(N); nullopt when neither form gives it back
// (text the code page lacks with no terminator).
std::optional<std::vector<BYTE>> regedit4_text_bytes(DWORD type, std::string_view text)
{
    // Tries the code page first: each unit must be ASCII, from 0xA0 to 0xFF, or in the table. A
    // unit that is none of these empties ansi, and the size comparison below then rejects that
    // form.
    const std::u16string units = to_utf16(text);
    std::vector<BYTE> ansi;
    ansi.reserve(units.size());
    for (char16_t unit : units) {
        if (unit < 0x80 || (unit >= 0xa0 && unit <= 0xff)) {
            ansi.push_back(static_cast<BYTE>(unit));
            continue;
        }
        const auto* hit = std::find(std::begin(kCp1252High), std::end(kCp1252High), unit);
        if (hit == std::end(kCp1252High)) {
            ansi.clear();
            break;
        }
        ansi.push_back(static_cast<BYTE>(0x80 + (hit - std::begin(kCp1252High))));
    }
    // Code page bytes are only used when a reader would not take them for UTF-16. REG_SZ "AB\0\0"
    // gives {41,42,00,00}, whose two trailing NULs read as UTF-16, so the wide form
    // {41,00,42,00,00,00,00,00} is returned instead.
    if (ansi.size() == units.size() && !regedit4_reads_as_utf16(type, ansi))
        return ansi;
    std::vector<BYTE> wide = bytes_from_utf16(units);
    // The wide form only reads back when it ends in a whole NUL unit, so text with a character
    // outside the code page and no terminator fits neither form.
    if (regedit4_reads_as_utf16(type, wide))
        return wide;
    return std::nullopt;
}

// The long names of the predefined keys, as files and reg.exe write them, and their short forms.
struct RootName {
    std::string_view name;
    std::string_view short_name;
    HKEY root;
};

constexpr std::size_t kRoots = 5;
// A function-local static array returned by reference, so split_key_path and root_name share one
// table; its order is the order split_key_path tries the names in.
const RootName (&root_names())[kRoots]
{
    static const RootName names[kRoots] = {
        {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
        {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
        {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
        {"HKEY_USERS", "HKU", HKEY_USERS},
        {"HKEY_CURRENT_CONFIG", "HKCC", HKEY_CURRENT_CONFIG},
    };
    return names;
}

// Gives empty for any handle other than the five predefined keys; RegExportKey uses that to refuse
// other handles.
std::string_view root_name(HKEY root)
{
    for (const RootName& r : root_names())
        if (r.root == root)
            return r.name;
    return {};
}

// ---- export ----

// Collects the file's lines as UTF-8 (Version5) or as the registry's own bytes (Regedit4).
class Writer {
public:
    explicit Writer(RegFileFormat format) : format_(format)
    {
        // Every file starts with its header and a blank line. line() ends each line in CRLF, and
        // text_ stays UTF-8 until file_bytes converts it.
        line(format == RegFileFormat::Version5 ? kVersion5Header : kRegedit4Header);
        line("");
    }

    void line(std::string_view text)
    {
        text_.append(text);
        text_.append("\r\n");
    }

    // Whether the file can hold the text as it is: a REGEDIT4 file holds code page 1252 only.
    bool representable(std::string_view text) const
    {
        // A Version5 file can hold any text, since file_bytes widens it to UTF-16; a Regedit4 file
        // needs every character to exist in code page 1252.
        return format_ == RegFileFormat::Version5 || utf8_to_cp1252(text).has_value();
    }

    // "name"="text", or "name"=hex(N):... when the data is not plain text; false when the file
    // cannot hold the data.
    bool value(std::string_view name, DWORD type, std::span<const BYTE> data)
    {
        // The default value (empty name) is written as @; any other name is quoted with backslash
        // and quote escaped.
        const std::string prefix = (name.empty() ? std::string("@") : quoted(name)) + "=";
        // Only REG_SZ takes the quoted form, which drops the terminator that import adds back;
        // REG_EXPAND_SZ and REG_MULTI_SZ always go out as hex(2): and hex(7):.
        if (type == REG_SZ && plain_text(data)) {
            line(prefix + quoted(std::string_view(reinterpret_cast<const char*>(data.data()),
                                                  data.size() - 1)));
            return true;
        }
        // A REG_DWORD of exactly four bytes is read little-endian: {78,56,34,12} gives
        // dword:12345678. A REG_DWORD of any other size falls through to hex(4):.
        if (type == REG_DWORD && data.size() == 4) {
            char digits[9];
            std::snprintf(digits, sizeof digits, "%08x",
                          static_cast<unsigned>(data[0] | data[1] << 8 | data[2] << 16 |
                                                static_cast<unsigned>(data[3]) << 24));
            line(prefix + "dword:" + digits);
            return true;
        }
        // converted lives in this scope so that data, pointed at it below, stays valid while hex()
        // writes it.
        std::optional<std::vector<BYTE>> converted;
        if (is_text_type(type)) {
            const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
            // In a Version5 file the text types go out as the UTF-16LE bytes of the whole data,
            // terminators included. A Regedit4 file takes code page or UTF-16 bytes, and nullopt
            // means neither would read back.
            converted = format_ == RegFileFormat::Version5
                            ? bytes_from_utf16(to_utf16(text))
                            : regedit4_text_bytes(type, text);
            if (!converted)
                return false;
            data = *converted;
        }
        char kind[24];
        // REG_BINARY is written as hex:, every other type as hex(N) with N in hex, e.g. REG_QWORD
        // as hex(b): and REG_NONE as hex(0):.
        if (type == REG_BINARY)
            std::snprintf(kind, sizeof kind, "hex:");
        else
            std::snprintf(kind, sizeof kind, "hex(%x):", static_cast<unsigned>(type));
        hex(prefix + kind, data);
        return true;
    }

    // Stops the export: ERROR_INVALID_DATA, with the reason kept for the caller.
    LONG refuse(std::string why)
    {
        // Only the latest reason is kept, and every caller passes the code straight up, so the
        // first refusal ends the export.
        fault_ = std::move(why);
        return ERROR_INVALID_DATA;
    }
    const std::string& fault() const { return fault_; }

    std::string file_bytes() const
    {
        // The header, hex digits and escapes are ASCII, and names and quoted text already passed
        // representable or plain_text, so the conversion is expected to succeed; the UTF-8 text is
        // only the fallback.
        if (format_ == RegFileFormat::Regedit4)
            return utf8_to_cp1252(text_).value_or(text_);  // every piece was checked
        const std::vector<BYTE> utf16 = bytes_from_utf16(to_utf16(text_));
        // Version5 output is the UTF-16LE byte-order mark FF FE, followed by the whole text
        // widened to UTF-16LE.
        std::string out("\xff\xfe", 2);
        out.append(reinterpret_cast<const char*>(utf16.data()), utf16.size());
        return out;
    }

private:
    static std::string quoted(std::string_view text)
    {
        // Escapes only backslash and quote. Line breaks never reach here, because name_fault and
        // plain_text keep them out. E.g. a"b\c is written as "a\"b\\c".
        std::string out = "\"";
        for (char c : text) {
            if (c == '\\' || c == '"')
                out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
        return out;
    }

    // Text ending in one NUL that a "..." line holds and gives back unchanged.
    bool plain_text(std::span<const BYTE> data) const
    {
        // The data needs a final NUL. A NUL, CR or LF before it would not survive a quoted line,
        // and the text must read back as the same bytes in the file's encoding.
        if (data.empty() || data.back() != 0)
            return false;
        const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size() - 1);
        if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
            return false;
        return format_ == RegFileFormat::Regedit4 ? utf8_to_cp1252(text).has_value()
                                                  : is_utf8(text);
    }

    static std::size_t columns(std::string_view text)
    {
        return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            // Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are skipped, so
            // text with multibyte characters wraps by its character count.
            return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
        }));
    }

    // Bytes as "xx,xx", wrapped as regedit wraps them: a backslash ends a line once the next
    // byte would pass column 77, and the list goes on two blanks in on the next line.
    void hex(std::string current, std::span<const BYTE> data)
    {
        std::size_t column = columns(current);
        for (std::size_t i = 0; i < data.size(); ++i) {
            // With the prefix "a"=hex: (8 columns), k bytes bring the column to 8 + 3k. The 24th
            // byte would reach 80 (77 + 3), so the first line holds 23 bytes and ends in a
            // backslash. Continuation lines start at column 2 and hold 25 bytes each.
            if (column + 3 > kHexWidth) {
                line(current + "\\");
                current = "  ";
                column = 2;
            }
            char byte[4];
            // Every byte but the last carries its comma, so a wrapped line ends in "xx,\"; the
            // comma is part of the three columns each byte takes.
            std::snprintf(byte, sizeof byte, i + 1 < data.size() ? "%02x," : "%02x", data[i]);
            current += byte;
            column += 3;
        }
        // An empty list still gives a line, e.g. "a"=hex: with no bytes after it.
        line(current);
    }

    RegFileFormat format_;
    std::string text_;
    std::string fault_;
};

// Why a name cannot be written to the file, or "".
std::string_view name_fault(std::string_view name, const Writer& out)
{
    // A line break would end the [key] or value line in the middle, and quoted() writes no escape
    // for it.
    if (name.find_first_of("\r\n") != std::string_view::npos)
        return "holds a line break";
    if (!out.representable(name))
        return "holds characters that code page 1252 lacks (export it as a version 5 file)";
    return {};
}

LONG export_values(HKEY key, const std::string& key_path, Writer& out)
{
    std::string name;
    std::vector<BYTE> data;
    // i only advances after a value is written. Each round re-reads the key's longest name and
    // data, so the buffers fit the values as they are now.
    for (DWORD i = 0;;) {
        DWORD max_name = 0, max_data = 0;
        if (const LONG rc = RegQueryInfoKey(key, nullptr, nullptr, nullptr, &max_name, &max_data);
            rc != static_cast<LONG>(ERROR_SUCCESS))
            return rc;
        // Adds 1 for the terminator RegEnumValue needs room for. data gets at least one byte, so
        // data.data() points at storage even when every value is empty.
        name.assign(max_name + 1, '\0');
        data.assign(std::max<DWORD>(max_data, 1), 0);
        DWORD name_length = max_name + 1;
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LONG rc = RegEnumValue(key, i, name.data(), &name_length, &type, data.data(), &size);
        if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS))
            return ERROR_SUCCESS;
        if (rc == static_cast<LONG>(ERROR_MORE_DATA))
            continue;  // the value grew meanwhile: measure again
        if (rc != static_cast<LONG>(ERROR_SUCCESS))
            return rc;
        // name_length comes back without the terminator, so the view is exactly the name.
        const std::string_view value_name(name.data(), name_length);
        if (const std::string_view why = name_fault(value_name, out); !why.empty())
            return out.refuse("the value name \"" + std::string(value_name) + "\" in " +
                              key_path + " " + std::string(why));
        // value() returns false only when regedit4_text_bytes finds no form that reads back.
        if (!out.value(value_name, type, std::span<const BYTE>(data.data(), size)))
            return out.refuse("the data of \"" + std::string(value_name) + "\" in " + key_path +
                              " has characters that code page 1252 lacks and no terminator "
                              "(export it as a version 5 file)");
        ++i;
    }
}

// The key's header line and values.
LONG export_key(HKEY key, std::string_view root, const std::string& path, Writer& out)
{
    // The header path is the long root name plus the stored path, e.g.
    // HKEY_LOCAL_MACHINE\SOFTWARE\X. The whole sub path is checked at once, so a bad name anywhere
    // on it stops the export.
    const std::string full = std::string(root) + (path.empty() ? "" : "\\") + path;
    if (const std::string_view why = name_fault(path, out); !why.empty())
        return out.refuse("the key name " + full + " " + std::string(why));
    out.line("[" + full + "]");
    const LONG status = export_values(key, full, out);
    // A blank line follows each key's values. It is written even when export_values failed,
    // because RegExportKey discards the text on failure.
    out.line("");
    return status;
}

// Writes the key at root\path and, depth first, every key below it. The walk keeps a stack of
// open keys, one per level, and opens each subkey from its parent's handle, so it costs the same
// for every key however deep it sits.
LONG export_tree(HKEY root, const std::string& path, Writer& out)
{
    struct Level {
        HKEY key;
        std::string path;
        DWORD next = 0;  // the subkey to visit next
    };
    // Each Level owns an open handle. close_all releases them on every early return, and a level's
    // handle is closed once its subkeys run out.
    std::vector<Level> stack;
    const auto close_all = [&stack] {
        for (const Level& level : stack)
            RegCloseKey(level.key);
        stack.clear();
    };
    HKEY top = nullptr;
    if (const LONG rc = RegOpenKeyEx(root, path, KEY_READ, &top);
        rc != static_cast<LONG>(ERROR_SUCCESS))
        return rc;
    // The top key is written before the loop, and each child is written as it is pushed, so a
    // key's header and values always come before its subkeys.
    stack.push_back({top, path});
    if (const LONG rc = export_key(top, root_name(root), path, out);
        rc != static_cast<LONG>(ERROR_SUCCESS)) {
        close_all();
        return rc;
    }
    while (!stack.empty()) {
        Level& level = stack.back();
        char name[kMaxKeyName + 1];
        DWORD length = sizeof name;
        // level.next indexes the parent's subkeys in name order. It advances before the child is
        // opened, so a child that has vanished is skipped rather than retried.
        const LONG rc = RegEnumKeyEx(level.key, level.next, name, &length);
        if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) {
            RegCloseKey(level.key);
            stack.pop_back();
            continue;
        }
        if (rc != static_cast<LONG>(ERROR_SUCCESS)) {
            close_all();
            return rc;
        }
        ++level.next;
        const std::string_view child_name(name, length);
        HKEY child = nullptr;
        const LONG open = RegOpenKeyEx(level.key, child_name, KEY_READ, &child);
        if (open == static_cast<LONG>(ERROR_FILE_NOT_FOUND))
            continue;  // deleted while we were writing its parent
        if (open != static_cast<LONG>(ERROR_SUCCESS)) {
            close_all();
            return open;
        }
        // The child's path is built from the name RegEnumKeyEx reports, so headers keep the
        // registry's stored case.
        std::string child_path = level.path.empty() ? std::string(child_name)
                                                    : level.path + "\\" + std::string(child_name);
        stack.push_back({child, std::move(child_path)});
        if (const LONG status = export_key(child, root_name(root), stack.back().path, out);
            status != static_cast<LONG>(ERROR_SUCCESS)) {
            close_all();
            return status;
        }
    }
    return ERROR_SUCCESS;
}

// The path with each name in the case the registry keeps it in.
LONG stored_path(HKEY root, std::string_view sub_key, std::string& path)
{
    std::vector<std::string_view> names;
    // Splits on single backslashes. A leading backslash or two in a row gives ERROR_BAD_PATHNAME,
    // while one trailing backslash is ignored because the loop ends when rest is empty.
    for (std::string_view rest = sub_key; !rest.empty();) {
        const std::size_t cut = rest.find('\\');
        if (cut == 0)
            return ERROR_BAD_PATHNAME;
        names.push_back(rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    HKEY key = nullptr;
    // Opening the root with an empty sub key gives a handle that the walk below closes like any
    // other.
    if (const LONG rc = RegOpenKeyEx(root, "", KEY_READ, &key); rc != static_cast<LONG>(ERROR_SUCCESS))
        return rc;
    LONG status = ERROR_SUCCESS;
    for (std::string_view wanted : names) {
        HKEY child = nullptr;
        // Each name is opened from its parent, and the parent is closed at once, so at most two
        // handles are open. RegQueryKeyName then supplies the stored case, e.g. software\x comes
        // back as SOFTWARE\X when the keys were created that way.
        status = RegOpenKeyEx(key, wanted, KEY_READ, &child);
        RegCloseKey(key);
        key = child;
        // On failure, key is the child handle, which may be null, hence the check after the loop;
        // the open's code is returned as it is.
        if (status != static_cast<LONG>(ERROR_SUCCESS))
            break;
        std::string name;
        status = RegQueryKeyName(key, &name);
        if (status != static_cast<LONG>(ERROR_SUCCESS))
            break;
        path += path.empty() ? name : "\\" + name;
    }
    if (key)
        RegCloseKey(key);
    return status;
}

// ---- import ----

using Operation = RegFileOperation;
using Kind = RegFileOperation::Kind;

// A fault in the file, with the line it is on.
struct ParseError {
    // Counted from 1, as in the messages.
    std::size_t line;
    std::string what;
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim_left(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view trim_right(std::string_view s)
{
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// 1 to 8 hex digits, the whole of text.
std::optional<DWORD> parse_hex_dword(std::string_view text)
{
    // Refuses empty text and text of more than eight digits, so the value cannot exceed 32 bits;
    // blanks are not digits, so "dword: 1" fails.
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    DWORD value = 0;
    for (char c : text) {
        const int digit = hex_digit(c);
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<DWORD>(digit);
    }
    return value;
}

// The file's text as UTF-8 lines, from UTF-16LE (with its byte-order mark) or 8-bit bytes.
std::vector<std::string> file_lines(std::string_view bytes)
{
    std::string text;
    std::string_view rest = bytes;
    // Only the FF FE byte-order mark makes the file UTF-16LE. Anything else is 8-bit text, with a
    // UTF-8 byte-order mark skipped.
    const bool utf16 = rest.starts_with("\xff\xfe");
    if (utf16) {
        rest.remove_prefix(2);
        const std::u16string units = utf16_from_bytes(
            std::span(reinterpret_cast<const BYTE*>(rest.data()), rest.size() & ~std::size_t{1}));
        text = to_utf8(units);
        if (rest.size() % 2) {
            const auto line = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
            throw ParseError{line + 1, "the file ends in the middle of a UTF-16 character"};
        }
    } else if (rest.starts_with("\xfe\xff")) {
        // A FE FF byte-order mark marks big-endian UTF-16, which is refused on the first line.
        throw ParseError{1, "UTF-16 big-endian files are not supported"};
    } else {
        if (rest.starts_with("\xef\xbb\xbf"))
            rest.remove_prefix(3);
        text = rest;
    }
    // Lines are split before a REGEDIT4 file's code page is converted. Its header is ASCII, so the
    // first line is recognized on the raw bytes, and a UTF-16 file with that header is left as
    // decoded.
    std::vector<std::string> lines;
    std::string_view all = text;
    while (!all.empty()) {
        // Splits on LF and drops one CR before it, so CRLF and LF files read alike. A final line
        // break adds no empty line, because the loop stops when nothing is left.
        const std::size_t end = all.find('\n');
        std::string_view line = all.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.size() > kMaxLine)
            throw ParseError{lines.size() + 1, "line too long"};
        // A NUL can only come from the file itself, as a NUL byte or a NUL UTF-16 unit; refusing
        // it keeps NULs out of names and quoted data, whose terminators come from the parser.
        if (line.find('\0') != std::string_view::npos)
            throw ParseError{lines.size() + 1, "NUL character in the text"};
        lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        all.remove_prefix(end + 1);
    }
    // A REGEDIT4 file is in the Windows code page 1252.
    if (!utf16 && !lines.empty() && trim_right(lines[0]) == kRegedit4Header)
        for (std::string& line : lines)
            line = cp1252_to_utf8(line);
    return lines;
}

class Parser {
public:
    explicit Parser(std::vector<std::string> lines) : lines_(std::move(lines)) {}

    std::vector<Operation> parse()
    {
        // The header decides how hex(1), hex(2) and hex(7) data is read. Blanks after it are
        // allowed, blanks before it are not.
        const std::string_view header = lines_.empty() ? "" : trim_right(lines_[0]);
        if (header == kVersion5Header)
            utf16_data_ = true;
        else if (header != kRegedit4Header)
            throw ParseError{1, "not a registry file (the first line must be \"" +
                                    std::string(kVersion5Header) + "\" or \"REGEDIT4\")"};
        // index_ is a member so that fail() can name the line and hex_list can move past
        // continuation lines; the loop's ++index_ then steps past the last line hex_list used.
        for (index_ = 1; index_ < lines_.size(); ++index_) {
            const std::string_view line = trim_left(lines_[index_]);
            // Leading blanks are dropped, and a line that starts with ';' is a comment.
            if (line.empty() || line.front() == ';')
                continue;
            if (line.front() == '[')
                key_line(line);
            else if (line.front() == '"' || line.front() == '@')
                value_line(line);
            else
                fail("unexpected text");
        }
        return std::move(operations_);
    }

private:
    // Messages count lines from 1, while index_ counts from 0.
    [[noreturn]] void fail(std::string what) const { throw ParseError{index_ + 1, std::move(what)}; }

    void key_line(std::string_view line)
    {
        // The last ']' closes the name, so a key name may itself hold ']'; only blanks may follow
        // it.
        const std::size_t close = line.rfind(']');
        if (close == std::string_view::npos)
            fail("missing ']' after the key name");
        if (!trim_right(line.substr(close + 1)).empty())
            fail("unexpected text after the key name");
        // E.g. [-HKCU\Software\X] gives a delete of HKEY_CURRENT_USER with the sub key Software\X.
        std::string_view path = line.substr(1, close - 1);
        const bool remove = path.starts_with('-');
        if (remove)
            path.remove_prefix(1);
        HKEY root = nullptr;
        std::string sub_key;
        if (!split_key_path(path, &root, &sub_key))
            fail("unknown root key in \"" + std::string(path) + "\"");
        check_key_path(sub_key);
        // An empty sub key is the root itself: it may be opened with [HKLM], but deleting it is
        // refused.
        if (remove && sub_key.empty())
            fail("a root key cannot be deleted");
        // These flags, root_ and key_ are the state value_line reads: values go to the last key
        // line, and none may follow a [-KEY].
        in_key_ = !remove;
        in_deleted_key_ = remove;
        root_ = root;
        key_ = sub_key;
        // A key line is an operation of its own even without values: apply creates or opens the
        // key, or deletes its tree.
        operations_.push_back({remove ? Kind::delete_key : Kind::create_key, index_ + 1, root, std::move(sub_key)});
    }

    void check_key_path(std::string_view path) const
    {
        // One trailing backslash is tolerated. Two backslashes in a row, a leading backslash or a
        // name over 255 bytes fails.
        if (path.ends_with('\\'))
            path.remove_suffix(1);
        if (path.empty())
            return;
        while (true) {
            const std::size_t cut = path.find('\\');
            const std::string_view name = path.substr(0, cut);
            if (name.empty())
                fail("empty key name in the path");
            if (name.size() > kMaxKeyName)
                fail("key name longer than 255 characters");
            if (cut == std::string_view::npos)
                return;
            path.remove_prefix(cut + 1);
        }
    }

    // A quoted string starting at text[0] == '"'; the rest of the line after it goes to rest.
    std::string quoted(std::string_view text, std::string_view& rest) const
    {
        std::string out;
        // i starts at 1 to skip the opening quote, and the returned text is unescaped: "C:\\Dir"
        // gives C:\Dir.
        for (std::size_t i = 1; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                rest = text.substr(i + 1);
                return out;
            }
            // A backslash as the last character has no partner, so it is kept as a literal and the
            // line then ends without a closing quote.
            if (c == '\\' && i + 1 < text.size()) {
                // \\ and \" as regedit writes them, \n and \r as other editors write line
                // breaks. Any other escape means something else to each editor, so none is
                // guessed at.
                const char next = text[i + 1];
                if (next != '\\' && next != '"' && next != 'n' && next != 'r')
                    fail(std::string("unknown escape \"\\") + next + "\" in quoted text (a backslash is written \\\\)");
                out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
                ++i;
                continue;
            }
            out.push_back(c);
        }
        fail("missing closing quote");
    }

    void value_line(std::string_view line)
    {
        // Tested before in_key_, because a [-KEY] line also clears in_key_ and this gives the more
        // exact message.
        if (in_deleted_key_)
            fail("value under a key that is being deleted");
        if (!in_key_)
            fail("value outside a key");
        std::string name;
        std::string_view rest;
        if (line.front() == '@') {
            rest = line.substr(1);
        } else {
            name = quoted(line, rest);
            // The limit is on UTF-8 bytes, the length of name.
            if (name.size() > kMaxValueName)
                fail("value name longer than 16383 characters");
        }
        rest = trim_left(rest);
        if (!rest.starts_with('='))
            fail("missing '=' after the value name");
        rest = trim_left(rest.substr(1));
        // name=- deletes the value, with blanks allowed around the dash. Any other text after a
        // dash is parsed as a value and fails as an unknown type.
        if (rest.starts_with('-') && trim_right(rest.substr(1)).empty()) {
            operations_.push_back({Kind::delete_value, index_ + 1, root_, key_, std::move(name)});
            return;
        }
        // type starts as REG_SZ for the quoted form; each other branch sets its own type.
        Operation value{Kind::set_value, index_ + 1, root_, key_, std::move(name), REG_SZ, {}};
        if (rest.starts_with('"')) {
            std::string_view after;
            const std::string text = quoted(rest, after);
            if (!trim_right(after).empty())
                fail("unexpected text after the closing quote");
            value.data.assign(text.begin(), text.end());
            // The terminator is added here, so "text" stores the text plus one NUL, which export's
            // plain_text writes back as the same line.
            value.data.push_back(0);
        } else if (starts_nocase(rest, "dword:")) {
            const std::optional<DWORD> number = parse_hex_dword(trim_right(rest.substr(6)));
            if (!number)
                fail("bad dword value");
            value.type = REG_DWORD;
            // Stored little-endian: dword:1 gives {01,00,00,00}, and dword:12345678 gives
            // {78,56,34,12}.
            for (int shift = 0; shift < 32; shift += 8)
                value.data.push_back(static_cast<BYTE>(*number >> shift));
        } else if (starts_nocase(rest, "hex:")) {
            value.type = REG_BINARY;
            value.data = hex_list(rest.substr(4));
        } else if (starts_nocase(rest, "hex(")) {
            // N is the hex type number up to "):", e.g. hex(7): is REG_MULTI_SZ and hex(b): is
            // REG_QWORD (11). A missing "):" or bad digits fail; any N up to eight digits is
            // accepted.
            const std::size_t close = rest.find("):");
            const std::optional<DWORD> type =
                close == std::string_view::npos ? std::nullopt
                                                : parse_hex_dword(rest.substr(4, close - 4));
            if (!type)
                fail("bad value type in hex(...)");
            value.type = *type;
            value.data = hex_list(rest.substr(close + 2));
            // Text types are stored as registry text (UTF-8). In a Version5 file the bytes are
            // always UTF-16LE; in a Regedit4 file they are UTF-16 only when they end in a whole
            // NUL unit, otherwise code page 1252.
            if (is_text_type(value.type)) {
                const std::string text =
                    utf16_data_ || regedit4_reads_as_utf16(value.type, value.data)
                        ? text_from_utf16_bytes(value.data)
                        : cp1252_to_utf8(std::string_view(
                              reinterpret_cast<const char*>(value.data.data()), value.data.size()));
                value.data.assign(text.begin(), text.end());
            }
        } else {
            fail("unknown value type");
        }
        operations_.push_back(std::move(value));
    }

    // Comma-separated two-digit hex bytes, continued on the following lines while a line ends
    // with a backslash.
    std::vector<BYTE> hex_list(std::string_view text)
    {
        std::vector<BYTE> bytes;
        bool need_byte = false;  // after a comma
        while (true) {
            std::string_view part = trim_right(text);
            // A trailing backslash, after blanks are trimmed, continues the list on the next line.
            // need_byte carries over, so a line may end in a comma before the backslash.
            const bool more = part.ends_with('\\');
            if (more)
                part.remove_suffix(1);
            while (!(part = trim_left(part)).empty()) {
                // A byte is exactly two hex digits, so 1 and 123 fail. Blanks around commas are
                // allowed, and two commas in a row fail as a bad byte.
                if (bytes.empty() || need_byte) {
                    const int high = hex_digit(part[0]);
                    const int low = part.size() > 1 ? hex_digit(part[1]) : -1;
                    if (high < 0 || low < 0 || (part.size() > 2 && hex_digit(part[2]) >= 0))
                        fail("bad hex byte");
                    bytes.push_back(static_cast<BYTE>(high << 4 | low));
                    need_byte = false;
                    part.remove_prefix(2);
                } else if (part.front() == ',') {
                    need_byte = true;
                    part.remove_prefix(1);
                } else {
                    fail("missing comma between hex bytes");
                }
            }
            if (!more)
                break;
            if (index_ + 1 >= lines_.size())
                fail("hex data continues past the end of the file");
            // The continuation line is read raw, so a ';' line is not skipped. index_ moves to it,
            // so a later fault names that line and parse() resumes after it.
            text = lines_[++index_];
        }
        // E.g. hex:01, ends still needing a byte and fails, while an empty hex: gives no bytes.
        if (need_byte)
            fail("hex data ends with a comma");
        return bytes;
    }

    std::vector<std::string> lines_;
    std::size_t index_ = 0;
    bool utf16_data_ = false;  // a version 5 file: hex(1), hex(2) and hex(7) data is UTF-16LE
    bool in_key_ = false;
    bool in_deleted_key_ = false;
    HKEY root_ = nullptr;  // of the last key line
    // The sub key of the last key line, copied into each value operation under it.
    std::string key_;
    std::vector<Operation> operations_;
};

std::string describe(LONG status)
{
    // Gives the message text plus the numeric code, "<message> (N)", or "error (N)" when the
    // system has no text for it.
    const std::string text = system_message_line(static_cast<DWORD>(status));
    return (text.empty() ? "error" : text) + " (" + std::to_string(status) + ")";
}

// Runs the operations in order, with the key of the last [KEY] open for the values below it.
RegImportResult apply(const std::vector<Operation>& operations)
{
    // current is the handle from the last create_key. Values use it, not their own root and key,
    // so the operations must come in the order the parser makes them.
    HKEY current = nullptr;
    const auto close_current = [&current] {
        if (current)
            RegCloseKey(current);
        current = nullptr;
    };
    const auto failed = [&](const Operation& op, const std::string& what, LONG status) {
        close_current();
        return RegImportResult{status,
                               "line " + std::to_string(op.line) + ": " + what + ": " + describe(status)};
    };
    const LONG not_found = ERROR_FILE_NOT_FOUND;
    // A value applies to the key it is under; that key is open from its key line on.
    for (const Operation& op : operations) {
        switch (op.kind) {
        case Kind::create_key:
            // The previous key's handle is closed before the next is opened, so at most one handle
            // is open at a time.
            close_current();
            // KEY_ALL_ACCESS covers setting and deleting values through this handle; an existing
            // key is opened rather than created.
            if (const LONG rc = RegCreateKeyEx(op.root, op.key, KEY_ALL_ACCESS, &current, nullptr);
                rc != static_cast<LONG>(ERROR_SUCCESS))
                return failed(op, "cannot create the key", rc);
            break;
        case Kind::delete_key:
            close_current();
            // ERROR_FILE_NOT_FOUND passes, since deleting a missing key is no fault. current stays
            // null after a delete, and the parser lets no value follow a [-KEY].
            if (const LONG rc = RegDeleteTree(op.root, op.key);
                rc != static_cast<LONG>(ERROR_SUCCESS) && rc != not_found)
                return failed(op, "cannot delete the key", rc);
            break;
        case Kind::set_value:
            if (const LONG rc = RegSetValueEx(current, op.name, op.type, op.data.data(),
                                              static_cast<DWORD>(op.data.size()));
                rc != static_cast<LONG>(ERROR_SUCCESS))
                return failed(op, "cannot set the value", rc);
            break;
        case Kind::delete_value:
            if (const LONG rc = RegDeleteValue(current, op.name);
                rc != static_cast<LONG>(ERROR_SUCCESS) && rc != not_found)
                return failed(op, "cannot delete the value", rc);
            break;
        }
    }
    close_current();
    return {ERROR_SUCCESS, ""};
}

}  // namespace

bool split_key_path(std::string_view path, HKEY* root, std::string* sub_key)
{
    // Tries each root's long name, then its short form. The name must be followed by the end or a
    // backslash, so HKLMX matches nothing, and hkcu\Software gives HEKY_CURRENT_USER with the sub
    // key Software.
    for (const RootName& r : root_names()) {
        for (const std::string_view name : {r.name, r.short_name}) {
            if (!starts_nocase(path, name))
                continue;
            const std::string_view rest = path.substr(name.size());
            if (!rest.empty() && rest.front() != '\\')
                continue;
            *root = r.root;
            sub_key->assign(rest.empty() ? rest : rest.substr(1));
            return true;
        }
    }
    return false;
}

std::string_view RegRootName(HKEY root)
{
    return root_name(root);
}

LONG RegExportKey(HKEY root, std::string_view sub_key, const fs::path& file, RegFileFormat format,
                  std::string* fault)
{
    // Only the five predefined keys can be exported; any other handle gives ERROR_INVALID_HANDLE.
    if (root_name(root).empty())
        return ERROR_INVALID_HANDLE;
    std::string path;
    if (const LONG rc = stored_path(root, sub_key, path); rc != static_cast<LONG>(ERROR_SUCCESS))
        return rc;
    Writer out(format);
    // The whole tree is collected in memory first. On failure the file is never opened, so no
    // partial file is left, and the reason goes to *fault.
    if (const LONG rc = export_tree(root, path, out); rc != static_cast<LONG>(ERROR_SUCCESS)) {
        if (fault)
            *fault = out.fault();
        return rc;
    }
    const std::string bytes = out.file_bytes();
    // trunc replaces an existing file. Checking the stream after close reports a failed open,
    // write or flush as ERROR_CANTWRITE.
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    stream.close();
    return stream ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

RegImportResult RegApplyOperations(const std::vector<RegFileOperation>& operations)
{
    // One transaction: a failure, a lock that is not had in time or a process killed part-way
    // leaves the registry as it was.
    RegImportResult result{ERROR_SUCCESS, ""};
    // body's status decides whether the batch commits: a failing apply rolls back everything it
    // did.
    const LONG status = RegRunInTransaction([&] {
        result = apply(operations);
        return result.status;
    });
    // When the transaction itself fails (no lock in time, or a failed commit) but body did not,
    // result still says success and gets its own message; a body failure keeps apply's message
    // with its line.
    if (status != static_cast<LONG>(ERROR_SUCCESS) &&
        result.status == static_cast<LONG>(ERROR_SUCCESS))
        result = {status, "the registry could not take the file: " + describe(status)};
    return result;
}

RegFileParse RegParseText(std::string_view bytes)
{
    try {
        // file_lines and Parser throw ParseError at the first fault, and no operations are
        // returned then.
        return {ERROR_SUCCESS, "", Parser(file_lines(bytes)).parse()};
    } catch (const ParseError& e) {
        return {ERROR_INVALID_DATA, "line " + std::to_string(e.line) + ": " + e.what, {}};
    }
}

RegFileParse RegParseFile(const fs::path& file)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    // Any error from file_size, not only a missing file, is reported as ERROR_FILE_NOT_FOUND.
    if (ec)
        return {ERROR_FILE_NOT_FOUND, "cannot read " + file.string() + ": " + ec.message(), {}};
    // The size is checked before reading, so a file over 64 MiB is never loaded.
    if (size > kMaxFileSize)
        return {ERROR_INVALID_DATA, file.string() + " is too large for a registry file", {}};
    std::ifstream stream(file, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A short read, such as a file that shrank after file_size, gives ERROR_CANTREAD.
    if (!stream || stream.gcount() != static_cast<std::streamsize>(size))
        return {ERROR_CANTREAD, "cannot read " + file.string(), {}};
    return RegParseText(bytes);
}

RegImportResult RegImportFile(const fs::path& file)
{
    // Parsing finishes before anything is applied, so a fault anywhere in the file changes
    // nothing.
    RegFileParse parsed = RegParseFile(file);
    if (parsed.status != static_cast<LONG>(ERROR_SUCCESS))
        return {parsed.status, std::move(parsed.message)};
    return RegApplyOperations(parsed.operations);
}

}  // namespace winhost
