// The supplicant side of the library: the hooks that watch OID sets, matching the managed
// adapter to the supplicant's adapter when connecting, the supplicant's status, and letting go of
// the supplicant's adapter context.
//
// The supplicant library is not there yet: no hook is registered, nothing is matched or
// configured, and the status is the last one known (0 until a supplicant reports one). Each
// operation below is where it plugs in.
#pragma once

#include "winhost/types.h"

#include <cstdint>
#include <functional>
#include <map>

namespace zelapi {

// Run by a set of the OID before the set is sent, with the caller's buffer; what it raises ends
// the set.
using OidHook = std::function<void(winhost::DWORD oid, void* buffer, winhost::DWORD length)>;
using OidHookTable = std::map<winhost::DWORD, OidHook>;

class SupplicantControl {
public:
    // Registers the hooks of the network name, access point, authentication mode and encryption
    // status sets. None yet.
    void registerHooks(OidHookTable& hooks);

    // Finds the managed adapter among the supplicant's adapters (by its MAC address) and keeps
    // its context. Nothing yet.
    void matchManagedAdapter();

    // Lets go of the supplicant's adapter context. Nothing yet.
    void releaseAdapterContext();

    // The supplicant's status for the managed adapter as a library code: `last` when the
    // supplicant reports no change. No supplicant yet, so always `last`.
    std::int32_t status(std::int32_t last);
};

}  // namespace zelapi
