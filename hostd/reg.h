// Small owners and readers over the registry, for the daemon's subsystems.
#pragma once

#include "winhost/registry.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hostd {

using winhost::DWORD;
using winhost::HKEY;
using winhost::LONG;

class Key {
public:
    Key() = default;
    ~Key() { reset(); }
    Key(Key&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    Key& operator=(Key&& other) noexcept
    {
        if (this != &other) {
            reset();
            key_ = std::exchange(other.key_, nullptr);
        }
        return *this;
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // HKLM\path; the error code of the failed open or create.
    LONG open(std::string_view path, winhost::REGSAM access = winhost::KEY_READ);
    LONG create(std::string_view path, winhost::REGSAM access = winhost::KEY_ALL_ACCESS);
    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }
    void reset();

    std::optional<DWORD> dword(std::string_view name) const;
    // REG_SZ / REG_EXPAND_SZ text up to the first NUL; nullopt when absent or another type.
    std::optional<std::string> text(std::string_view name) const;
    LONG set_dword(std::string_view name, DWORD value);
    LONG set_text(std::string_view name, std::string_view value, DWORD type = winhost::REG_SZ);
    // REG_MULTI_SZ from a list of strings.
    LONG set_multi(std::string_view name, const std::vector<std::string>& values);
    // Subkey names, in the registry's order.
    std::vector<std::string> subkeys() const;

private:
    HKEY key_ = nullptr;
};

// Upper-case ASCII copy, for case-insensitive maps of names.
std::string upper(std::string_view text);

}  // namespace hostd
