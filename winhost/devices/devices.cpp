/*
 * These functions forward device-tree queries and changes to the daemon over its shared
 * connection, turning each daemon DeviceInfo into a DeviceNode. DeviceWatcher instead uses its own
 * connection and long-polls for changes by generation number. start must succeed before wait can
 * return changes.
 */
#include "winhost/devices.h"

#include "winhost/error.h"

namespace winhost {

namespace proto = winhost::hostd;

namespace {

DeviceNode to_node(const proto::DeviceInfo& d)
{
    // The order follows DeviceNode's members, because this is aggregate initialisation.
    return {d.devinst,   d.instance_id, d.hardware_id, d.class_guid, d.driver_key,
            d.description, d.present,   d.disabled,    d.started};
}

// The reply type comes from RequestTraits, so a mismatched request and reply do not compile.
template <class Req>
DWORD shared(const Req& request, typename proto::RequestTraits<Req>::Reply& reply)
{
    return proto::SharedConnection::instance().call(request, reply);
}

}  // namespace

DWORD enumerate_devices(std::vector<DeviceNode>* nodes, bool present_only)
{
    if (!nodes)
        return ERROR_INVALID_PARAMETER;
    proto::EnumDevicesReply reply;
    if (DWORD e = shared(proto::EnumDevicesRequest{}, reply))
        return e;
    // Cleared only after a successful reply, so on failure the caller's vector is left as it was.
    nodes->clear();
    for (const proto::DeviceInfo& d : reply.devices)
        if (d.present || !present_only)
            nodes->push_back(to_node(d));
    return ERROR_SUCCESS;
}

CONFIGRET CM_Disable_DevNode(DEVINST devinst, ULONG flags)
{
    proto::DisableDeviceReply reply;
    // Any transport error becomes CR_FAILURE; otherwise the daemon's own result is returned.
    if (shared(proto::DisableDeviceRequest{devinst, flags}, reply))
        return CR_FAILURE;
    return reply.result;
}

CONFIGRET CM_Enable_DevNode(DEVINST devinst, ULONG flags)
{
    proto::EnableDeviceReply reply;
    if (shared(proto::EnableDeviceRequest{devinst, flags}, reply))
        return CR_FAILURE;
    return reply.result;
}

DWORD plug_device(std::string_view instance_id, DeviceNode* node)
{
    proto::PlugDeviceReply reply;
    if (DWORD e = shared(proto::PlugDeviceRequest{std::string(instance_id)}, reply))
        return e;
    // `node` is optional; null skips the copy.
    if (node)
        *node = to_node(reply.device);
    return ERROR_SUCCESS;
}

DWORD unplug_device(std::string_view instance_id, DeviceNode* node)
{
    proto::UnplugDeviceReply reply;
    if (DWORD e = shared(proto::UnplugDeviceRequest{std::string(instance_id)}, reply))
        return e;
    if (node)
        *node = to_node(reply.device);
    return ERROR_SUCCESS;
}

DWORD DeviceWatcher::start()
{
    if (DWORD e = connection_.open(true))
        return e;
    proto::WaitDeviceChangeReply reply;
    // A request from generation 0 with no timeout returns the current generation, which becomes
    // the baseline for wait.
    if (DWORD e = connection_.call(proto::WaitDeviceChangeRequest{0, 0}, reply))
        return e;
    last_ = reply.generation;
    return ERROR_SUCCESS;
}

DWORD DeviceWatcher::wait(DWORD timeout_ms, DeviceChange* change)
{
    if (!change)
        return ERROR_INVALID_PARAMETER;
    if (!connection_.is_open())
        return ERROR_PIPE_NOT_CONNECTED;
    proto::WaitDeviceChangeReply reply;
    // The call timeout adds a margin so the daemon's own timeout answers first. On error last_ is
    // unchanged and the same changes are asked for again.
    if (DWORD e = connection_.call(proto::WaitDeviceChangeRequest{last_, timeout_ms}, reply,
                                   timeout_ms + proto::wait_margin_ms))
        return e;
    // Advancing last_ keeps the next wait from reporting this change again.
    last_ = reply.generation;
    *change = {reply.generation, static_cast<DeviceEvent>(reply.event), reply.instance_id};
    return ERROR_SUCCESS;
}

}  // namespace winhost
