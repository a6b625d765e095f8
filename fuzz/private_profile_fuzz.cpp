// Arbitrary bytes as an initialisation file and one change to it: the first byte picks the change
// (set a key, delete a key, delete a section), then come the section, key and value, each ended
// by a NUL, and the rest is the file. After the change, the key reads back as written (trimmed,
// one pair of quotes off, as any value reads) or reads as missing, and every other section and
// key that could be read before reads the same: no other line is lost or changed. Every read
// stays inside its buffer, and the file read in one pass (ReadPrivateProfile) answers as the
// lookups do.
#include "winhost/files.h"
#include "winhost/profile.h"

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using winhost::DWORD;

const std::string& file()
{
    static const std::string path = [] {
        char folder[] = "/tmp/orbx-ini-fuzz-XXXXXX";
        if (!::mkdtemp(folder))
            __builtin_trap();
        return (fs::path(folder) / "fuzz.ini").string();
    }();
    return path;
}

constexpr DWORD kBuffer = 1 << 16;
constexpr std::size_t kGuard = 8;

// A read into a buffer of `size` bytes followed by guard bytes that must stay as they were.
std::string read(const char* section, const char* key, DWORD size = kBuffer)
{
    std::vector<char> buffer(size + kGuard, '\xbd');
    const DWORD n = winhost::GetPrivateProfileString(section, key, "\x01missing", buffer.data(), size, file().c_str());
    for (std::size_t i = size; i < buffer.size(); ++i)
        if (buffer[i] != '\xbd')
            __builtin_trap();  // written past the buffer
    if (size > 0 && (n >= size || buffer[n] != '\0'))
        __builtin_trap();  // an answer longer than the buffer, or not ended
    // A list's names each end in a NUL, and the list in one more (at buffer[n]); a list cut to
    // size - 2 ends its cut name at buffer[n] and the list at buffer[n + 1].
    const bool list = !section || !key;
    if (list && n > 0 && buffer[n - 1] != '\0' && !(n + 2 == size && buffer[n + 1] == '\0'))
        __builtin_trap();
    return std::string(buffer.data(), n);
}

std::vector<std::string> split_list(const std::string& list)
{
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::min(list.find('\0', at), list.size());
        names.emplace_back(list.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

struct Entry {
    std::string section, key, value;
};

// Every value that can be read by the names the file lists.
std::vector<Entry> readable()
{
    std::vector<Entry> entries;
    for (const std::string& section : split_list(read(nullptr, nullptr)))
        for (const std::string& key : split_list(read(section.c_str(), nullptr)))
            entries.push_back({section, key, read(section.c_str(), key.c_str())});
    return entries;
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A value as any value of the file reads: trimmed, without one pair of surrounding quotes.
std::string as_read(std::string_view value)
{
    value = trim(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// Takes the next NUL-ended text off the input.
std::string take(std::string_view& in)
{
    const std::size_t end = in.find('\0');
    std::string text(in.substr(0, end));
    in = end == std::string_view::npos ? std::string_view() : in.substr(end + 1);
    return text;
}

// Names a lookup can reach as they stand: not trimmed by it, and not a character the code page
// lacks.
bool reachable(const std::string& name)
{
    return trim(name) == name && name.find('?') == std::string::npos;
}

// The file read in one pass answers as the lookups do, both ways: each value it gives first for a
// name is what a lookup of that name reads, and each value the lookups read by the listed names
// is the one it gives first.
void check_one_pass_read(const std::vector<Entry>& listed)
{
    const auto values = winhost::ReadPrivateProfile(file().c_str());
    if (!values)
        __builtin_trap();  // the lookups read the file
    const auto first = [&](const std::string& section, const std::string& key) -> const winhost::PrivateProfileValue* {
        for (const winhost::PrivateProfileValue& v : *values)
            if (winhost::ansi_iequals(v.section, section) && winhost::ansi_iequals(v.key, key))
                return &v;
        return nullptr;
    };
    for (const winhost::PrivateProfileValue& v : *values)
        if (reachable(v.section) && reachable(v.key) && first(v.section, v.key) == &v &&
            read(v.section.c_str(), v.key.c_str()) != v.value)
            __builtin_trap();
    for (const Entry& e : listed) {
        if (!reachable(e.section) || !reachable(e.key))
            continue;
        const winhost::PrivateProfileValue* v = first(e.section, e.key);
        if (!v || v->value != e.value)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int change = data[0] % 3;  // 0: set, 1: delete the key, 2: delete the section
    std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string section = take(in), key = take(in), value = take(in);
    {
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out.write(in.data(), static_cast<std::streamsize>(in.size()));
    }
    // Short buffers too: a cut answer stays inside them.
    for (DWORD small : {0u, 1u, 2u, 3u, 7u}) {
        read(nullptr, nullptr, small);
        read(section.c_str(), nullptr, small);
        read(section.c_str(), key.c_str(), small);
    }
    const std::vector<Entry> before = readable();
    check_one_pass_read(before);
    const winhost::BOOL written = winhost::WritePrivateProfileString(
        section.c_str(), change == 2 ? nullptr : key.c_str(), change == 0 ? value.c_str() : nullptr, file().c_str());
    if (!written)
        return 0;  // refused: a name or value that would not read back
    const auto same_section = [&](const std::string& s) { return winhost::ansi_iequals(trim(s), trim(section)); };
    const auto same_key = [&](const Entry& e) { return same_section(e.section) && winhost::ansi_iequals(trim(e.key), trim(key)); };
    for (const Entry& e : before) {
        if (change == 2 ? same_section(e.section) : same_key(e))
            continue;
        if (read(e.section.c_str(), e.key.c_str()) != e.value)
            __builtin_trap();  // another key lost or changed
    }
    const std::string now = read(section.c_str(), key.c_str());
    if (change == 0 && now != as_read(value))
        __builtin_trap();  // the value written does not read back
    if (change == 1 && now != "\x01missing")
        __builtin_trap();  // the key deleted is still there
    return 0;
}
