// The simulated machine and the adapter as orbxctl reaches them.
//
// The adapter control library is loaded only by the commands that talk to the adapter, and only
// once the host root is known to be set up: loading the chipset library makes the host root's
// folders, and its first request starts orbx-hostd, neither of which a user who has not run
// 'orbx-host init' asked for.
#pragma once

#include "orbx420/radio_control.h"
#include "radioctl/radioctl.h"
#include "zelapi/zelapi.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbxctl {

// The exports orbxctl calls, resolved from libradioctl.so and the chipset library it loads: every
// RT_ export (the utility's profile code takes them all) and the two OID calls.
struct RadioApi : orbx420::RadioExports {
    decltype(&::zelIssueQueryOid) zelIssueQueryOid = nullptr;
    decltype(&::zelIssueSetOid) zelIssueSetOid = nullptr;
};

// Throws Failure with one line telling what to do when the host root is missing or was never
// set up with 'orbx-host init'. Touches nothing.
void require_machine();

// Throws Failure naming the cause when the registry of the machine cannot be used (a corrupt
// registry.db, for one).
void require_registry();

// Checks the machine, makes sure orbx-hostd runs and loads the adapter control library (once
// per process). Throws Failure with a clear line when any step fails.
const RadioApi& radio();

// The adapter bound for the life of the object (RT_Initialize ... RT_Stop). While the utility
// manages the adapter, the calls go to the utility instead, which makes them on its binding.
// Throws Failure when no adapter can be bound: none plugged in, or another program manages it.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const RadioApi& api() const { return api_; }
    // The calls go to the utility.
    bool through_utility() const { return remote_; }

private:
    RadioApi api_;
    bool remote_ = false;
};

// The IP address the machine's IP configuration lists for the adapter with this MAC address;
// nothing when it has none (or lists it as 0.0.0.0).
std::optional<std::string> ip_address_of(const std::uint8_t (&mac)[6]);

}  // namespace orbxctl
