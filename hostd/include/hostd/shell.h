// The shell's Network Connections folder: its items are the connections of the present adapters.
// A command invoked on one is recorded (the latest few), as a user would see its window open.
#pragma once

#include "hostd/devices.h"
#include "protocol/hostd_protocol.h"

#include <deque>
#include <string>
#include <vector>

namespace hostd {

// {7007ACC7-3202-11D1-AAD2-00805FC1270E}
extern const char* const connections_folder_clsid;

class ShellFolders {
public:
    explicit ShellFolders(const Devices& devices) : devices_(devices) {}

    DWORD invoke(pid_t caller, const winhost::hostd::ShellInvokeRequest& request);
    std::vector<winhost::hostd::ShellInvocation> invocations() const;

private:
    static constexpr std::size_t kept = 16;
    const Devices& devices_;
    std::deque<winhost::hostd::ShellInvocation> invocations_;
};

}  // namespace hostd
