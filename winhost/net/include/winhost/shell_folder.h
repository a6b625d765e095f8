// Shell folders, as far as the suite reaches them: a context-menu command invoked on an item of
// the Network Connections folder (whose items are the adapters' connections). The simulated
// machine carries the command out and records it; `orbx-host status` lists what was invoked.
#pragma once

#include "winhost/types.h"

#include <string_view>

namespace winhost {

using HRESULT = LONG;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

constexpr HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    return error == 0 ? S_OK : static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

// The Network Connections folder.
constexpr std::string_view CLSID_ConnectionFolder = "{7007ACC7-3202-11D1-AAD2-00805FC1270E}";

// What parsing the item's display name in the folder, asking for its context menu and invoking
// the command at `command_offset` do together. The folder is named by its class id; an item of
// the Network Connections folder is "::" and the adapter's NetCfgInstanceId. S_OK, or
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for an unknown folder or item (and the daemon link's
// errors, see hostd_client.h, likewise).
HRESULT InvokeShellFolderCommand(std::string_view folder_clsid, std::string_view display_name,
                                 UINT command_offset);

}  // namespace winhost
