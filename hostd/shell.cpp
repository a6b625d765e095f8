/*
 * Accepts shell invocation requests only for one folder and only for items that name a started
 * device's network configuration instance. Each accepted request is recorded with the caller's pid
 * in a bounded history, which invocations() copies out.
 */
#include "hostd/shell.h"

#include "reg.h"
#include "winhost/error.h"

namespace hostd {

namespace proto = winhost::hostd;

const char* const connections_folder_clsid = "{7007ACC7-3202-11D1-AAD2-00805FC1270E}";

DWORD ShellFolders::invoke(pid_t caller, const proto::ShellInvokeRequest& request)
{
    // The folder is compared after upper-casing, so the stored folder string must itself be upper
    // case to match.
    if (upper(request.folder) != connections_folder_clsid)
        return winhost::ERROR_FILE_NOT_FOUND;
    bool present = false;
    for (const Devices::Node* node : devices_.started_nodes())
        present = present || (!node->net_cfg_instance_id.empty() &&
                              upper(request.item) == upper("::" + node->net_cfg_instance_id));
    if (!present)
        return winhost::ERROR_FILE_NOT_FOUND;
    invocations_.push_back({request.folder, request.item, request.command,
                            static_cast<proto::u32>(caller)});
    // The oldest records are dropped once the history holds more than kept.
    while (invocations_.size() > kept)
        invocations_.pop_front();
    return winhost::ERROR_SUCCESS;
}

std::vector<proto::ShellInvocation> ShellFolders::invocations() const
{
    return {invocations_.begin(), invocations_.end()};
}

}  // namespace hostd
