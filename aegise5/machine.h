// The supplicant's line to the simulated machine (orbx-hostd): which adapters run, what their
// authentication state is, and the credentials handed to an adapter. The supplicant never starts
// the machine; when nobody answers, every call fails with ERROR_PIPE_NOT_CONNECTED.
#pragma once

#include "protocol/hostd_protocol.h"
#include "winhost/types.h"

#include <string>
#include <vector>

namespace aegise5 {

// The started adapters.
winhost::DWORD started_adapters(std::vector<winhost::hostd::AdapterState>& adapters);

// The state of one started adapter; ERROR_NOT_FOUND when it is not started (any more).
winhost::DWORD adapter_state(const std::string& net_cfg_instance_id,
                             winhost::hostd::AdapterState& state);

// Hands credentials to the adapter (kind 0: stops it). The request's secrets are wiped
// afterwards, and so is the message that carried them.
winhost::DWORD configure(winhost::hostd::SupplicantConfigureRequest& request,
                         winhost::DWORD& status_after);

}  // namespace aegise5
