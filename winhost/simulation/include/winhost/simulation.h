// The simulated machine's radio as programs and tests reach it: loading a scenario, the state of
// the networks and adapters, and waiting for an adapter's radio state to change (a scan that
// completes, an association, a lost link, an address). Errors of an unreachable daemon: see
// winhost/hostd_client.h.
#pragma once

#include "winhost/hostd_client.h"

#include <functional>
#include <string>
#include <string_view>

namespace winhost {

struct ScenarioLoadResult {
    bool accepted = false;
    std::string error;  // "FILE: FIELD: REASON" when refused
    unsigned networks = 0;
};

// Replaces the radio scenario with JSON text (`source` names it in errors) or the built-in one.
DWORD load_scenario(std::string_view source, std::string_view text, ScenarioLoadResult* result);
DWORD load_builtin_scenario(ScenarioLoadResult* result);

DWORD radio_state(hostd::RadioStateReply* state);

// Follows one adapter (by NetCfgInstanceId; empty: the first running one) on a connection of
// its own.
class RadioWatcher {
public:
    explicit RadioWatcher(std::string net_cfg_instance_id = {});
    // The adapter's state now.
    DWORD current(hostd::AdapterState* state);
    // Waits until the state satisfies `done` (checked on the current state first), up to
    // timeout_ms in all. WAIT_TIMEOUT when it did not; ERROR_NOT_FOUND when the adapter went.
    DWORD wait_for(const std::function<bool(const hostd::AdapterState&)>& done, DWORD timeout_ms,
                   hostd::AdapterState* state = nullptr);

private:
    std::string id_;
    hostd::Connection connection_;
};

}  // namespace winhost
