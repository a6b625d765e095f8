#include "winhost/regfile.h"

#include "winhost/error.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace winhost {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVersion5Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRegedit4Header = "REGEDIT4";
constexpr std::uintmax_t kMaxFileSize = 64u << 20;
constexpr std::size_t kMaxLine = 1u << 20;
constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr std::size_t kHexWidth = 77;  // columns of hex data before the continuation backslash

// ---- text ----

char ascii_upper(char c)
{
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

// Decodes one UTF-8 sequence at text[i]; nullopt when it is not well-formed.
std::optional<char32_t> utf8_at(std::string_view text, std::size_t& i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    unsigned char low = 0x80, high = 0xbf;  // bounds of the second byte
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
        cp = (cp << 6) | (b & 0x3f);
    }
    i += length;
    return cp;
}

bool is_utf8(std::string_view text)
{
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
        char32_t cp = static_cast<unsigned char>(text[i]);
        if (const std::optional<char32_t> decoded = utf8_at(text, i))
            cp = *decoded;
        else
            ++i;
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

void append_utf8(std::string& out, char32_t cp)
{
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

// UTF-16 to registry text; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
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

std::string_view root_name(HKEY root)
{
    return root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// ---- export ----

// Collects the file's lines as UTF-8 (Version5) or as the registry's own bytes (Regedit4).
class Writer {
public:
    explicit Writer(RegFileFormat format) : format_(format)
    {
        line(format == RegFileFormat::Version5 ? kVersion5Header : kRegedit4Header);
        line("");
    }

    void line(std::string_view text)
    {
        text_.append(text);
        text_.append("\r\n");
    }

    // "name"="text", or "name"=hex(N):... when the data is not plain text.
    void value(std::string_view name, DWORD type, std::span<const BYTE> data)
    {
        const std::string prefix = (name.empty() ? std::string("@") : quoted(name)) + "=";
        if (type == REG_SZ && plain_text(data)) {
            line(prefix + quoted(std::string_view(reinterpret_cast<const char*>(data.data()),
                                                  data.size() - 1)));
            return;
        }
        if (type == REG_DWORD && data.size() == 4) {
            char digits[9];
            std::snprintf(digits, sizeof digits, "%08x",
                          static_cast<unsigned>(data[0] | data[1] << 8 | data[2] << 16 |
                                                static_cast<unsigned>(data[3]) << 24));
            line(prefix + "dword:" + digits);
            return;
        }
        std::vector<BYTE> converted;
        if (format_ == RegFileFormat::Version5 && is_text_type(type)) {
            converted = bytes_from_utf16(to_utf16(
                std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
            data = converted;
        }
        char kind[24];
        if (type == REG_BINARY)
            std::snprintf(kind, sizeof kind, "hex:");
        else
            std::snprintf(kind, sizeof kind, "hex(%x):", static_cast<unsigned>(type));
        hex(prefix + kind, data);
    }

    std::string file_bytes() const
    {
        if (format_ == RegFileFormat::Regedit4)
            return text_;
        const std::vector<BYTE> utf16 = bytes_from_utf16(to_utf16(text_));
        std::string out("\xff\xfe", 2);
        out.append(reinterpret_cast<const char*>(utf16.data()), utf16.size());
        return out;
    }

private:
    static std::string quoted(std::string_view text)
    {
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
        if (data.empty() || data.back() != 0)
            return false;
        const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size() - 1);
        if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
            return false;
        return format_ == RegFileFormat::Regedit4 || is_utf8(text);
    }

    static std::size_t columns(std::string_view text)
    {
        return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
        }));
    }

    // Bytes as "xx,xx", wrapped as regedit wraps them: a backslash ends a line once the next
    // byte would pass column 77, and the list goes on two blanks in on the next line.
    void hex(std::string current, std::span<const BYTE> data)
    {
        std::size_t column = columns(current);
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (column + 3 > kHexWidth) {
                line(current + "\\");
                current = "  ";
                column = 2;
            }
            char byte[4];
            std::snprintf(byte, sizeof byte, i + 1 < data.size() ? "%02x," : "%02x", data[i]);
            current += byte;
            column += 3;
        }
        line(current);
    }

    RegFileFormat format_;
    std::string text_;
};

// The names of a key's subkeys, in enumeration order.
LONG list_subkeys(HKEY key, std::vector<std::string>& names)
{
    for (DWORD i = 0;; ++i) {
        char name[kMaxKeyName + 1];
        DWORD length = sizeof name;
        const LONG rc = RegEnumKeyEx(key, i, name, &length);
        if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS))
            return ERROR_SUCCESS;
        if (rc != static_cast<LONG>(ERROR_SUCCESS))
            return rc;
        names.emplace_back(name, length);
    }
}

LONG export_values(HKEY key, Writer& out)
{
    std::string name;
    std::vector<BYTE> data;
    for (DWORD i = 0;;) {
        DWORD max_name = 0, max_data = 0;
        if (const LONG rc = RegQueryInfoKey(key, nullptr, nullptr, nullptr, &max_name, &max_data);
            rc != static_cast<LONG>(ERROR_SUCCESS))
            return rc;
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
        const std::string_view value_name(name.data(), name_length);
        if (value_name.find_first_of("\r\n") != std::string_view::npos)
            return ERROR_INVALID_DATA;
        out.value(value_name, type, std::span<const BYTE>(data.data(), size));
        ++i;
    }
}

// Writes the key at root\path and, depth first, every key below it.
LONG export_tree(HKEY root, const std::string& path, Writer& out)
{
    std::vector<std::string> pending{path};
    while (!pending.empty()) {
        const std::string current = std::move(pending.back());
        pending.pop_back();
        HKEY key = nullptr;
        const LONG rc = RegOpenKeyEx(root, current, KEY_READ, &key);
        if (rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND) && current != path)
            continue;  // deleted while we were writing its parent
        if (rc != static_cast<LONG>(ERROR_SUCCESS))
            return rc;
        std::vector<std::string> children;
        LONG status = list_subkeys(key, children);
        if (status == static_cast<LONG>(ERROR_SUCCESS)) {
            if (current.find_first_of("\r\n") != std::string::npos)
                status = ERROR_INVALID_DATA;
        }
        if (status == static_cast<LONG>(ERROR_SUCCESS)) {
            out.line("[" + std::string(root_name(root)) + (current.empty() ? "" : "\\") + current +
                     "]");
            status = export_values(key, out);
            out.line("");
        }
        RegCloseKey(key);
        if (status != static_cast<LONG>(ERROR_SUCCESS))
            return status;
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            pending.push_back(current.empty() ? *it : current + "\\" + *it);
    }
    return ERROR_SUCCESS;
}

// The path with each name in the case the registry keeps it in.
LONG stored_path(HKEY root, std::string_view sub_key, std::string& path)
{
    HKEY key = nullptr;
    if (const LONG rc = RegOpenKeyEx(root, "", KEY_READ, &key); rc != static_cast<LONG>(ERROR_SUCCESS))
        return rc;
    LONG status = ERROR_SUCCESS;
    while (!sub_key.empty() && status == static_cast<LONG>(ERROR_SUCCESS)) {
        const std::size_t cut = sub_key.find('\\');
        const std::string_view wanted = sub_key.substr(0, cut);
        sub_key = cut == std::string_view::npos ? std::string_view() : sub_key.substr(cut + 1);
        std::vector<std::string> names;
        status = list_subkeys(key, names);
        if (status != static_cast<LONG>(ERROR_SUCCESS))
            break;
        auto found = std::find_if(names.begin(), names.end(),
                                  [&](const std::string& n) { return equal_nocase(n, wanted); });
        if (found == names.end()) {
            status = ERROR_FILE_NOT_FOUND;
            break;
        }
        path += path.empty() ? *found : "\\" + *found;
        HKEY child = nullptr;
        status = RegOpenKeyEx(key, *found, KEY_READ, &child);
        RegCloseKey(key);
        key = child;
    }
    if (key)
        RegCloseKey(key);
    return status;
}

// ---- import ----

struct CreateKey {
    HKEY root;
    std::string path;
};
struct DeleteKey {
    HKEY root;
    std::string path;
};
struct SetValue {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
};
struct DeleteValue {
    std::string name;
};

struct Operation {
    std::size_t line;
    std::variant<CreateKey, DeleteKey, SetValue, DeleteValue> what;
};

// A fault in the file, with the line it is on.
struct ParseError {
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

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 1 to 8 hex digits, the whole of text.
std::optional<DWORD> parse_hex_dword(std::string_view text)
{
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
std::vector<std::string> file_lines(const std::string& bytes)
{
    std::string text;
    std::string_view rest = bytes;
    if (rest.starts_with("\xff\xfe")) {
        rest.remove_prefix(2);
        const std::u16string units = utf16_from_bytes(
            std::span(reinterpret_cast<const BYTE*>(rest.data()), rest.size() & ~std::size_t{1}));
        text = to_utf8(units);
        if (rest.size() % 2) {
            const auto line = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
            throw ParseError{line + 1, "the file ends in the middle of a UTF-16 character"};
        }
    } else if (rest.starts_with("\xfe\xff")) {
        throw ParseError{1, "UTF-16 big-endian files are not supported"};
    } else {
        if (rest.starts_with("\xef\xbb\xbf"))
            rest.remove_prefix(3);
        text = rest;
    }
    std::vector<std::string> lines;
    std::string_view all = text;
    while (!all.empty()) {
        const std::size_t end = all.find('\n');
        std::string_view line = all.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.size() > kMaxLine)
            throw ParseError{lines.size() + 1, "line too long"};
        if (line.find('\0') != std::string_view::npos)
            throw ParseError{lines.size() + 1, "NUL character in the text"};
        lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        all.remove_prefix(end + 1);
    }
    return lines;
}

class Parser {
public:
    explicit Parser(std::vector<std::string> lines) : lines_(std::move(lines)) {}

    std::vector<Operation> parse()
    {
        const std::string_view header = lines_.empty() ? "" : trim_right(lines_[0]);
        if (header == kVersion5Header)
            utf16_data_ = true;
        else if (header != kRegedit4Header)
            throw ParseError{1, "not a registry file (the first line must be \"" +
                                    std::string(kVersion5Header) + "\" or \"REGEDIT4\")"};
        for (index_ = 1; index_ < lines_.size(); ++index_) {
            const std::string_view line = trim_left(lines_[index_]);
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
    [[noreturn]] void fail(std::string what) const { throw ParseError{index_ + 1, std::move(what)}; }

    void key_line(std::string_view line)
    {
        const std::size_t close = line.rfind(']');
        if (close == std::string_view::npos)
            fail("missing ']' after the key name");
        if (!trim_right(line.substr(close + 1)).empty())
            fail("unexpected text after the key name");
        std::string_view path = line.substr(1, close - 1);
        const bool remove = path.starts_with('-');
        if (remove)
            path.remove_prefix(1);
        HKEY root = nullptr;
        std::string sub_key;
        if (!split_key_path(path, &root, &sub_key))
            fail("unknown root key in \"" + std::string(path) + "\"");
        check_key_path(sub_key);
        if (remove && sub_key.empty())
            fail("a root key cannot be deleted");
        in_key_ = !remove;
        in_deleted_key_ = remove;
        if (remove)
            operations_.push_back({index_ + 1, DeleteKey{root, std::move(sub_key)}});
        else
            operations_.push_back({index_ + 1, CreateKey{root, std::move(sub_key)}});
    }

    void check_key_path(std::string_view path) const
    {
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
        for (std::size_t i = 1; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                rest = text.substr(i + 1);
                return out;
            }
            if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"'))
                ++i;  // an escaped backslash or quote; any other backslash stands for itself
            out.push_back(text[i]);
        }
        fail("missing closing quote");
    }

    void value_line(std::string_view line)
    {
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
            if (name.size() > kMaxValueName)
                fail("value name longer than 16383 characters");
        }
        rest = trim_left(rest);
        if (!rest.starts_with('='))
            fail("missing '=' after the value name");
        rest = trim_left(rest.substr(1));
        if (rest.starts_with('-') && trim_right(rest.substr(1)).empty()) {
            operations_.push_back({index_ + 1, DeleteValue{std::move(name)}});
            return;
        }
        const std::size_t line_number = index_ + 1;
        SetValue value{std::move(name), REG_SZ, {}};
        if (rest.starts_with('"')) {
            std::string_view after;
            const std::string text = quoted(rest, after);
            if (!trim_right(after).empty())
                fail("unexpected text after the closing quote");
            value.data.assign(text.begin(), text.end());
            value.data.push_back(0);
        } else if (starts_nocase(rest, "dword:")) {
            const std::optional<DWORD> number = parse_hex_dword(trim_right(rest.substr(6)));
            if (!number)
                fail("bad dword value");
            value.type = REG_DWORD;
            for (int shift = 0; shift < 32; shift += 8)
                value.data.push_back(static_cast<BYTE>(*number >> shift));
        } else if (starts_nocase(rest, "hex:")) {
            value.type = REG_BINARY;
            value.data = hex_list(rest.substr(4));
        } else if (starts_nocase(rest, "hex(")) {
            const std::size_t close = rest.find("):");
            const std::optional<DWORD> type =
                close == std::string_view::npos ? std::nullopt
                                                : parse_hex_dword(rest.substr(4, close - 4));
            if (!type)
                fail("bad value type in hex(...)");
            value.type = *type;
            value.data = hex_list(rest.substr(close + 2));
            if (utf16_data_ && is_text_type(value.type)) {
                if (value.data.size() % 2)
                    fail("odd number of bytes in UTF-16 text");
                const std::string text = to_utf8(utf16_from_bytes(value.data));
                value.data.assign(text.begin(), text.end());
            }
        } else {
            fail("unknown value type");
        }
        operations_.push_back({line_number, std::move(value)});
    }

    // Comma-separated two-digit hex bytes, continued on the following lines while a line ends
    // with a backslash.
    std::vector<BYTE> hex_list(std::string_view text)
    {
        std::vector<BYTE> bytes;
        bool need_byte = false;  // after a comma
        while (true) {
            std::string_view part = trim_right(text);
            const bool more = part.ends_with('\\');
            if (more)
                part.remove_suffix(1);
            while (!(part = trim_left(part)).empty()) {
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
            text = lines_[++index_];
        }
        if (need_byte)
            fail("hex data ends with a comma");
        return bytes;
    }

    std::vector<std::string> lines_;
    std::size_t index_ = 0;
    bool utf16_data_ = false;  // hex(1), hex(2) and hex(7) data is UTF-16LE
    bool in_key_ = false;
    bool in_deleted_key_ = false;
    std::vector<Operation> operations_;
};

std::string describe(LONG status)
{
    std::optional<std::string> text = system_message(static_cast<DWORD>(status));
    if (!text)
        return "error " + std::to_string(status);
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
        text->pop_back();
    return *text + " (" + std::to_string(status) + ")";
}

// Runs the operations in order, with the key of the last [KEY] open for the values below it.
RegImportResult apply(const std::vector<Operation>& operations)
{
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
    for (const Operation& op : operations) {
        if (const auto* create = std::get_if<CreateKey>(&op.what)) {
            close_current();
            if (const LONG rc =
                    RegCreateKeyEx(create->root, create->path, KEY_ALL_ACCESS, &current, nullptr);
                rc != static_cast<LONG>(ERROR_SUCCESS))
                return failed(op, "cannot create the key", rc);
        } else if (const auto* remove = std::get_if<DeleteKey>(&op.what)) {
            close_current();
            if (const LONG rc = RegDeleteTree(remove->root, remove->path);
                rc != static_cast<LONG>(ERROR_SUCCESS) && rc != not_found)
                return failed(op, "cannot delete the key", rc);
        } else if (const auto* set = std::get_if<SetValue>(&op.what)) {
            if (const LONG rc = RegSetValueEx(current, set->name, set->type, set->data.data(),
                                              static_cast<DWORD>(set->data.size()));
                rc != static_cast<LONG>(ERROR_SUCCESS))
                return failed(op, "cannot set the value", rc);
        } else if (const auto* erase = std::get_if<DeleteValue>(&op.what)) {
            if (const LONG rc = RegDeleteValue(current, erase->name);
                rc != static_cast<LONG>(ERROR_SUCCESS) && rc != not_found)
                return failed(op, "cannot delete the value", rc);
        }
    }
    close_current();
    return {ERROR_SUCCESS, ""};
}

}  // namespace

bool split_key_path(std::string_view path, HKEY* root, std::string* sub_key)
{
    static const struct {
        std::string_view name;
        HKEY root;
    } roots[] = {
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKLM", HKEY_LOCAL_MACHINE},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKCU", HKEY_CURRENT_USER},
    };
    for (const auto& r : roots) {
        if (!starts_nocase(path, r.name))
            continue;
        const std::string_view rest = path.substr(r.name.size());
        if (!rest.empty() && rest.front() != '\\')
            continue;
        *root = r.root;
        sub_key->assign(rest.empty() ? rest : rest.substr(1));
        return true;
    }
    return false;
}

LONG RegExportKey(HKEY root, std::string_view sub_key, const fs::path& file, RegFileFormat format)
{
    if (root != HKEY_LOCAL_MACHINE && root != HKEY_CURRENT_USER)
        return ERROR_INVALID_HANDLE;
    std::string path;
    if (const LONG rc = stored_path(root, sub_key, path); rc != static_cast<LONG>(ERROR_SUCCESS))
        return rc;
    Writer out(format);
    if (const LONG rc = export_tree(root, path, out); rc != static_cast<LONG>(ERROR_SUCCESS))
        return rc;
    const std::string bytes = out.file_bytes();
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    stream.close();
    return stream ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

RegImportResult RegImportFile(const fs::path& file)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec)
        return {ERROR_FILE_NOT_FOUND, "cannot read " + file.string() + ": " + ec.message()};
    if (size > kMaxFileSize)
        return {ERROR_INVALID_DATA, file.string() + " is too large for a registry file"};
    std::ifstream stream(file, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!stream || stream.gcount() != static_cast<std::streamsize>(size))
        return {ERROR_CANTREAD, "cannot read " + file.string()};
    std::vector<Operation> operations;
    try {
        operations = Parser(file_lines(bytes)).parse();
    } catch (const ParseError& e) {
        return {ERROR_INVALID_DATA, "line " + std::to_string(e.line) + ": " + e.what};
    }
    return apply(operations);
}

}  // namespace winhost
