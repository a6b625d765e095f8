/*
 * Wraps one HKLM registry key handle in Key, which owns it and closes it, with typed readers and
 * writers over the winhost registry calls. The value methods act on whatever handle open or create
 * left in key_. upper() supplies the case folding for maps keyed by name.
 */
#include "reg.h"

#include "winhost/error.h"

#include <cctype>

namespace hostd {

using namespace winhost;

LONG Key::open(std::string_view path, REGSAM access)
{
    // Closing first keeps a handle already held from leaking when key_ is overwritten; create does
    // the same.
    reset();
    return RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, access, &key_);
}

LONG Key::create(std::string_view path, REGSAM access)
{
    reset();
    return RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, access, &key_, nullptr);
}

void Key::reset()
{
    if (key_)
        RegCloseKey(key_);
    key_ = nullptr;
}

std::optional<DWORD> Key::dword(std::string_view name) const
{
    // A value of another type or size reads as absent rather than being converted.
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueEx(key_, name, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return std::nullopt;
    return value;
}

std::optional<std::string> Key::text(std::string_view name) const
{
    DWORD type = 0, size = 0;
    // Two calls are made: the first only learns the type and the size in bytes. A size of zero
    // yields an empty string without a second read.
    if (RegQueryValueEx(key_, name, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return std::nullopt;
    std::string data(size, '\0');
    if (size > 0 &&
        RegQueryValueEx(key_, name, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
            ERROR_SUCCESS)
        return std::nullopt;
    // The second call may report fewer bytes than the first. Stored text usually ends in NUL:
    // "abc" is 4 bytes and is cut back to "abc".
    data.resize(std::min<std::size_t>(size, data.size()));
    if (auto nul = data.find('\0'); nul != std::string::npos)
        data.resize(nul);
    return data;
}

LONG Key::set_dword(std::string_view name, DWORD value)
{
    return RegSetValueEx(key_, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                         sizeof value);
}

LONG Key::set_text(std::string_view name, std::string_view value, DWORD type)
{
    // The value is copied so that c_str() supplies the terminating NUL, which the size counts:
    // "ab" is written as 3 bytes.
    std::string data(value);
    return RegSetValueEx(key_, name, type, reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>(data.size() + 1));
}

LONG Key::set_multi(std::string_view name, const std::vector<std::string>& values)
{
    std::string data;
    for (const std::string& v : values) {
        data += v;
        data.push_back('\0');
    }
    // Each string ends in NUL and the list in one more: {"a", "bc"} becomes a\0bc\0\0, 6 bytes,
    // and an empty list is a single NUL.
    data.push_back('\0');
    return RegSetValueEx(key_, name, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size()));
}

std::vector<std::string> Key::subkeys() const
{
    std::vector<std::string> names;
    // Indexes from 0 until the enumeration call fails, which ends the list. length goes in as the
    // buffer size and comes back as the name's length.
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyEx(key_, i, name, &length) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace hostd
