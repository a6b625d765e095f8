// Secrets (keys, passphrases, passwords) are wiped before their memory is let go, with writes
// the compiler may not drop.
#pragma once

#include <string.h>

#include <cstddef>

namespace winhost {

inline void wipe(void* data, std::size_t size)
{
    if (size)  // an empty container's data() may be null, which explicit_bzero may not take
        ::explicit_bzero(data, size);
}

// Wipes a string, vector or array, and empties what can be emptied.
template <typename Container>
void wipe(Container& secret)
{
    wipe(secret.data(), secret.size() * sizeof *secret.data());
    if constexpr (requires { secret.clear(); })
        secret.clear();
}

// Wipes a secret's bytes when it goes out of scope.
template <typename T>
class Wiped {
public:
    explicit Wiped(T& secret) : secret_(secret) {}
    ~Wiped() { wipe(secret_.data(), secret_.size() * sizeof *secret_.data()); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

private:
    T& secret_;
};

}  // namespace winhost
