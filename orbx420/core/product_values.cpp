/*
 * Reads and writes text values under the product's key in HKEY_LOCAL_MACHINE. KeyOwner opens the
 * key with the access asked for and closes it when it goes out of scope. A read returns an empty
 * string on any failure, and a write returns false.
 */
#include "orbx420/product_values.h"

#include "winhost/registry.h"

#include <array>
#include <cstring>

namespace orbx420 {

namespace {

constexpr const char* kProductKeyPath = "SOFTWARE\\ORBX420";
constexpr std::size_t kReadBuffer = 256;

class KeyOwner {
public:
    explicit KeyOwner(winhost::REGSAM access)
    {
        // On failure key_ is set to null, so get() returns null and both callers stop early.
        if (winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, kProductKeyPath, access, &key_) != 0)
            key_ = nullptr;
    }
    ~KeyOwner()
    {
        if (key_)
            winhost::RegCloseKey(key_);
    }
    // Copying is deleted, so the handle is closed exactly once.
    KeyOwner(const KeyOwner&) = delete;
    KeyOwner& operator=(const KeyOwner&) = delete;
    winhost::HKEY get() const { return key_; }

private:
    winhost::HKEY key_ = nullptr;
};

}  // namespace

std::string read_product_value(std::string_view name)
{
    KeyOwner key(winhost::KEY_READ);
    if (!key.get())
        return {};
    // The value is read into a zero-filled buffer of at most kReadBuffer bytes.
    std::array<winhost::BYTE, kReadBuffer> buffer{};
    winhost::DWORD type = 0;
    winhost::DWORD size = buffer.size();
    if (winhost::RegQueryValueEx(key.get(), name, &type, buffer.data(), &size) != 0)
        return {};
    // Only a text is one: a number or bytes under the name read as nothing.
    if (size > buffer.size() || (type != winhost::REG_SZ && type != winhost::REG_EXPAND_SZ))
        return {};
    // strnlen stops at the first NUL within the size read, so a stored terminator is dropped.
    // Example: "abc\0" with size 4 gives "abc".
    const auto* text = reinterpret_cast<const char*>(buffer.data());
    return std::string(text, strnlen(text, size));
}

bool write_product_value(std::string_view name, std::string_view text)
{
    KeyOwner key(winhost::KEY_WRITE);
    if (!key.get())
        return false;
    // Exactly text.size() bytes are written, with no terminator added.
    return winhost::RegSetValueEx(key.get(), name, winhost::REG_SZ,
                                  reinterpret_cast<const winhost::BYTE*>(text.data()),
                                  static_cast<winhost::DWORD>(text.size())) == 0;
}

}  // namespace orbx420
