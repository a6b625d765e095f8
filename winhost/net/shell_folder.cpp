/*
 * Forwards the folder, item and command to orbx-hostd as one request on a connection opened for
 * this call alone. Every Windows error code that comes back is turned into an HRESULT.
 */
#include "winhost/shell_folder.h"

#include "winhost/hostd_client.h"

namespace winhost {

namespace proto = winhost::hostd;

HRESULT InvokeShellFolderCommand(std::string_view folder_clsid, std::string_view display_name,
                                 UINT command_offset)
{
    if (folder_clsid.empty() || display_name.empty())
        return E_INVALIDARG;
    proto::ShellInvokeRequest request;
    request.folder = std::string(folder_clsid);
    request.item = std::string(display_name);
    request.command = command_offset;
    proto::ShellInvokeReply reply;
    proto::Connection connection;
    if (DWORD e = connection.open(true))
        return HRESULT_FROM_WIN32(e);
    // A daemon answer of 0 becomes S_OK; any other code keeps its low 16 bits under the Win32
    // facility.
    return HRESULT_FROM_WIN32(connection.call(request, reply));
}

}  // namespace winhost
