// The objects behind the supplicant's context handles, and the table that gives them out.
// A handle is a number the table hands out once and never again, never a pointer: a released,
// stale or made-up handle is simply not found.
#pragma once

#include "secret.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace aegise5 {

// What the configuration calls gave for an adapter, for its next authentication.
struct Config {
    enum class Method { psk, peap, ttls, tls };
    Method method = Method::psk;
    Secret key;         // PSK: 32 bytes, or empty with a passphrase
    Secret passphrase;  // PSK
    std::string ssid;   // PSK with a passphrase
    std::string user;   // PEAP, TTLS, TLS
    Secret password;    // PEAP, TTLS
    int tunnel_type = -1;
    std::vector<std::uint8_t> certificate_hash;  // TLS: SHA-1 of the certificate
};

// One adapter as the supplicant knows it; every handle to it shares this.
struct AdapterState {
    std::string net_cfg_instance_id;
    std::array<std::uint8_t, 6> mac{};

    std::mutex lock;  // guards the members below
    std::optional<Config> config;
    std::map<int, int> options;           // AcAdapterCfgSpecial
    std::optional<int> last_reported;     // the status number the last query answered
};

struct Global {
    std::string name;
    std::mutex lock;
    // Adapters seen through this context, so that two walks give the same adapter state.
    std::map<std::string, std::weak_ptr<AdapterState>> adapters;
};

struct Iterator {
    std::mutex lock;
    std::vector<std::shared_ptr<AdapterState>> adapters;
    std::size_t next = 0;
};

struct Status {
    int type = 5;  // AcContextStatus or AcContextError
    int number = 0;
    std::string text;  // why, in English; may be empty
};

using Object = std::variant<std::shared_ptr<Global>, std::shared_ptr<Iterator>,
                            std::shared_ptr<AdapterState>, std::shared_ptr<const Status>>;

// The live handles of the process.
class HandleTable {
public:
    static HandleTable& instance();

    void* add(Object object);
    std::optional<Object> find(const void* handle);
    void remove(const void* handle);
    std::size_t size();

private:
    std::mutex lock_;
    std::map<std::uintptr_t, Object> objects_;
    std::uintptr_t next_ = 1;
};

}  // namespace aegise5
