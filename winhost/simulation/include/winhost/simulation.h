// The simulated machine's radio as programs and tests reach it: loading a scenario, the state of
// the networks and adapters, and waiting for an adapter's radio state to change (a scan that
// completes, an association, a lost link, an address). Errors of an unreachable daemon: see
// winhost/hostd_client.h.
#pragma once

#include "winhost/hostd_client.h"

#include <filesystem>
#include <functional>
#include <optional>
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

// Stops orbx-hostd of the host root and waits, up to 15 s, until it is gone (ERROR_TIMEOUT
// when it is not). Success as well when none runs; `stopped` gets its pid, or 0.
DWORD stop_machine(unsigned* stopped = nullptr);

// A host root of its own while the object lives (ORBX_HOST names it, and gets its earlier value
// back after), so that drawing windows on sample data never touches the user's machine. A
// machine started in it meanwhile is stopped with it. With `keep_named`, a root the user named in
// ORBX_HOST is shown as it is instead.
class ScratchHostRoot {
public:
    explicit ScratchHostRoot(bool keep_named = false);
    ~ScratchHostRoot();
    ScratchHostRoot(const ScratchHostRoot&) = delete;
    ScratchHostRoot& operator=(const ScratchHostRoot&) = delete;

    // Whether the root is the scratch one, not the user's.
    bool scratch() const { return !folder_.empty(); }

private:
    std::filesystem::path folder_;
    std::optional<std::string> previous_;
};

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
