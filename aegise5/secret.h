// Bytes of a password, passphrase or key: wiped when replaced or dropped, never printed.
#pragma once

#include "winhost/secret.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace aegise5 {

// Holds the bytes in a vector and wipes them before each assignment overwrites them and in the
// destructor. Self-assignment is skipped, so the bytes are not wiped before being copied from
// themselves.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view text) : bytes_(text.begin(), text.end()) {}
    explicit Secret(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    Secret(const Secret& other) : bytes_(other.bytes_) {}
    Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    Secret& operator=(const Secret& other)
    {
        if (this != &other) {
            wipe();
            bytes_ = other.bytes_;
        }
        return *this;
    }
    Secret& operator=(Secret&& other) noexcept
    {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }
    ~Secret() { wipe(); }

    void wipe()
    {
        winhost::wipe(bytes_);
    }
    bool empty() const { return bytes_.empty(); }
    std::size_t size() const { return bytes_.size(); }
    std::string_view text() const
    {
        // The view shares the Secret's bytes, has no terminator, and is valid only until the
        // Secret is changed or destroyed.
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace aegise5
