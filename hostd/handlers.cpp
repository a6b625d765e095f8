/*
 * Turns each request body into a typed call and its reply back into bytes. dispatch maps a numeric
 * code through the ORBX_HOSTD_REQUESTS list to run. run decodes the body into the matching request
 * struct, calls the handle overload for that type, and encodes the reply only when the handler
 * returns ERROR_SUCCESS. Most handle overloads just forward to the machine's subsystems. They pass
 * the connection to calls that may answer later and the peer to calls tied to the calling process.
 */
#include "handlers.h"

#include "winhost/error.h"

#include <unistd.h>

namespace hostd {

using namespace winhost;
using namespace winhost::hostd;

namespace {

// Bodies that do not decode are refused before any handler runs.
template <class Req>
DWORD run(Context& ctx, std::span<const std::uint8_t> body, Bytes& out)
{
    Req request;
    if (!decode(body, request))
        return ERROR_INVALID_DATA;
    // RequestTraits pairs each request type with its reply type.
    typename RequestTraits<Req>::Reply reply;
    const DWORD status = handle(ctx, request, reply);
    // For any status other than ERROR_SUCCESS, out stays untouched and the caller gets only the
    // status.
    if (status == ERROR_SUCCESS)
        out = encode(reply);
    return status;
}

}  // namespace

DWORD dispatch(Context& ctx, std::uint16_t code, std::span<const std::uint8_t> body, Bytes& out)
{
    // Casting an unknown code to Request is allowed; any code outside the list falls through to
    // ERROR_INVALID_FUNCTION.
    switch (static_cast<Request>(code)) {
// Expands to one case per listed name, each running the type formed by appending Request to that
// name.
#define ORBX_X(name)                                                                               \
    case Request::name:                                                                            \
        return run<name##Request>(ctx, body, out);
        ORBX_HOSTD_REQUESTS(ORBX_X)
#undef ORBX_X
    case Request::Count:
        break;
    }
    return ERROR_INVALID_FUNCTION;
}

// ---- connection ----

DWORD handle(Context&, const HelloRequest& request, HelloReply& reply)
{
    // Both magic and version must match exactly. The reply echoes them together with the daemon's
    // pid.
    if (request.magic != protocol_magic || request.version != protocol_version)
        return ERROR_NOT_SUPPORTED;
    reply = {protocol_magic, protocol_version, static_cast<u32>(::getpid())};
    return ERROR_SUCCESS;
}

DWORD handle(Context& ctx, const ShutdownRequest&, ShutdownReply&)
{
    // Returns at once and leaves the actual shutdown to the loop.
    ctx.machine.loop.request_shutdown();
    return ERROR_SUCCESS;
}

DWORD handle(Context& ctx, const StatusRequest&, StatusReply& reply)
{
    Machine& m = ctx.machine;
    reply.daemon_pid = static_cast<u32>(::getpid());
    // Uptime is the loop's clock minus the machine's start time, in whole milliseconds.
    reply.uptime_ms = static_cast<u64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(m.loop.now() - m.started).count());
    reply.connections = static_cast<u32>(m.loop.connection_count());
    reply.services_running = m.services.running_count();
    reply.suspended = m.power.suspended();
    reply.power_listeners = static_cast<u32>(m.power.listener_count());
    reply.wzc_running = m.wzc.running();
    reply.wzc_managed = m.wzc.managed();
    reply.shell_invocations = m.shell.invocations();
    return ERROR_SUCCESS;
}

// ---- service control manager ----

DWORD handle(Context& ctx, const OpenManagerRequest& request, OpenManagerReply& reply)
{
    // The service-manager calls pass the connection and copy whatever handle Services returns into
    // the reply.
    return ctx.machine.services.open_manager(ctx.conn, request.access, request.limited,
                                             reply.handle);
}

DWORD handle(Context& ctx, const OpenServiceRequest& request, OpenServiceReply& reply)
{
    return ctx.machine.services.open_service(ctx.conn, request, reply.handle);
}

DWORD handle(Context& ctx, const CreateServiceRequest& request, CreateServiceReply& reply)
{
    return ctx.machine.services.create_service(ctx.conn, request, reply.handle);
}

DWORD handle(Context& ctx, const CloseHandleRequest& request, CloseHandleReply&)
{
    return ctx.machine.services.close_handle(ctx.conn, request.handle);
}

DWORD handle(Context& ctx, const DeleteServiceRequest& request, DeleteServiceReply&)
{
    return ctx.machine.services.delete_service(ctx.conn, request.service);
}

DWORD handle(Context& ctx, const QueryServiceStatusRequest& request,
              QueryServiceStatusReply& reply)
{
    return ctx.machine.services.query_status(ctx.conn, request.service, reply.status);
}

DWORD handle(Context& ctx, const StartServiceRequest& request, StartServiceReply&)
{
    return ctx.machine.services.start_service(ctx.conn, request.service, request.args);
}

DWORD handle(Context& ctx, const ControlServiceRequest& request, ControlServiceReply& reply)
{
    return ctx.machine.services.control_service(ctx.conn, request.service, request.control,
                                                reply.status);
}

DWORD handle(Context& ctx, const QueryServiceConfigRequest& request,
              QueryServiceConfigReply& reply)
{
    return ctx.machine.services.query_config(ctx.conn, request.service, reply.config);
}

DWORD handle(Context& ctx, const LockDatabaseRequest& request, LockDatabaseReply& reply)
{
    return ctx.machine.services.lock_database(ctx.conn, request.manager, reply.lock);
}

DWORD handle(Context& ctx, const UnlockDatabaseRequest& request, UnlockDatabaseReply&)
{
    return ctx.machine.services.unlock_database(ctx.conn, request.lock);
}

DWORD handle(Context& ctx, const QueryLockStatusRequest& request, QueryLockStatusReply& reply)
{
    return ctx.machine.services.query_lock_status(ctx.conn, request.manager, reply);
}

DWORD handle(Context& ctx, const QuerySecurityRequest& request, QuerySecurityReply& reply)
{
    return ctx.machine.services.query_security(ctx.conn, request.service, reply.dacl);
}

DWORD handle(Context& ctx, const SetSecurityRequest& request, SetSecurityReply&)
{
    return ctx.machine.services.set_security(ctx.conn, request.service, request.dacl);
}

DWORD handle(Context& ctx, const EnumServicesRequest& request, EnumServicesReply& reply)
{
    return ctx.machine.services.enum_services(ctx.conn, request.manager, reply.services);
}

// ---- inside a service process ----

DWORD handle(Context& ctx, const ServiceAttachRequest& request, ServiceAttachReply& reply)
{
    // Unlike the manager calls, attach also passes the peer and receives the service's start
    // arguments.
    return ctx.machine.services.attach(ctx.conn, ctx.peer, request.name, reply.args);
}

DWORD handle(Context& ctx, const ServiceWaitControlRequest& request, ServiceWaitControlReply&)
{
    // wait_control may answer later, so it receives the connection and the timeout.
    return ctx.machine.services.wait_control(ctx.conn, request.timeout_ms);
}

DWORD handle(Context& ctx, const ServiceControlDoneRequest& request, ServiceControlDoneReply&)
{
    return ctx.machine.services.control_done(ctx.conn, request.result);
}

DWORD handle(Context& ctx, const SetServiceStatusRequest& request, SetServiceStatusReply&)
{
    // set_status identifies the caller by its peer rather than by its connection.
    return ctx.machine.services.set_status(ctx.peer, request.name, request.status);
}

// ---- device manager ----

DWORD handle(Context& ctx, const EnumDevicesRequest&, EnumDevicesReply& reply)
{
    reply.devices = ctx.machine.devices.list();
    return ERROR_SUCCESS;
}

DWORD handle(Context& ctx, const DisableDeviceRequest& request, DisableDeviceReply& reply)
{
    // Disable and enable always return ERROR_SUCCESS. Their CR_ result travels in reply.result, so
    // run still encodes a reply body when the device call fails.
    reply.result = ctx.machine.devices.disable(request.devinst, request.flags);
    return ERROR_SUCCESS;
}

DWORD handle(Context& ctx, const EnableDeviceRequest& request, EnableDeviceReply& reply)
{
    reply.result = ctx.machine.devices.enable(request.devinst, request.flags);
    return ERROR_SUCCESS;
}

DWORD handle(Context& ctx, const PlugDeviceRequest& request, PlugDeviceReply& reply)
{
    // plug and unplug report failure as the call's status, so a failed call sends no device info.
    return ctx.machine.devices.plug(request.instance_id, reply.device);
}

DWORD handle(Context& ctx, const UnplugDeviceRequest& request, UnplugDeviceReply& reply)
{
    return ctx.machine.devices.unplug(request.instance_id, reply.device);
}

DWORD handle(Context& ctx, const WaitDeviceChangeRequest& request, WaitDeviceChangeReply& reply)
{
    // Change waits may be deferred, so the connection is passed along.
    return ctx.machine.devices.wait_change(ctx.conn, request, reply);
}

// ---- power ----

DWORD handle(Context& ctx, const PowerRegisterRequest&, PowerRegisterReply&)
{
    // Listeners are registered per connection.
    return ctx.machine.power.add_listener(ctx.conn);
}

DWORD handle(Context& ctx, const PowerWaitRequest& request, PowerWaitReply& reply)
{
    return ctx.machine.power.wait(ctx.conn, request.timeout_ms, reply.event);
}

DWORD handle(Context& ctx, const PowerBroadcastRequest& request, PowerBroadcastReply& reply)
{
    // The reply reports how many listeners the broadcast reached.
    return ctx.machine.power.broadcast(request.suspend, reply.listeners);
}

// ---- control devices ----

DWORD handle(Context& ctx, const DeviceOpenRequest& request, DeviceOpenReply& reply)
{
    // Control-device calls pass the peer, whose pid is the owner that files and I/O are checked
    // against.
    return ctx.machine.control.open(ctx.conn, ctx.peer, request.name, reply.file);
}

DWORD handle(Context& ctx, const DeviceCloseRequest& request, DeviceCloseReply&)
{
    return ctx.machine.control.close(ctx.peer, request.file);
}

DWORD handle(Context& ctx, const DeviceControlRequest& request, DeviceControlReply& reply)
{
    return ctx.machine.control.control(ctx.peer, request, reply);
}

DWORD handle(Context& ctx, const DeviceWaitRequest& request, DeviceWaitReply& reply)
{
    // Only wait also passes the connection, because it may answer later.
    return ctx.machine.control.wait(ctx.conn, ctx.peer, request, reply);
}

DWORD handle(Context& ctx, const DeviceCancelRequest& request, DeviceCancelReply&)
{
    return ctx.machine.control.cancel(ctx.peer, request);
}

DWORD handle(Context& ctx, const DeviceFaultRequest& request, DeviceFaultReply&)
{
    // set_fault takes no caller identity, so any connection may set the fault.
    return ctx.machine.control.set_fault(request);
}

// ---- radio ----

DWORD handle(Context& ctx, const ScenarioLoadRequest& request, ScenarioLoadReply& reply)
{
    return ctx.machine.load_scenario(request, reply);
}

DWORD handle(Context& ctx, const RadioStateRequest&, RadioStateReply& reply)
{
    // radio_state has no failure path, so a reply is always sent.
    ctx.machine.radio_state(reply);
    return ERROR_SUCCESS;
}

DWORD handle(Context& ctx, const RadioWaitRequest& request, RadioWaitReply& reply)
{
    // Radio waits go to the adapter driver with the connection, so they may answer later.
    return ctx.machine.driver.wait(ctx.conn, request, reply);
}

DWORD handle(Context& ctx, const SupplicantConfigureRequest& request,
             SupplicantConfigureReply& reply)
{
    return ctx.machine.supplicant_configure(request, reply);
}

// ---- IP side ----

DWORD handle(Context& ctx, const IpAdaptersRequest&, IpAdaptersReply& reply)
{
    // The adapter list is returned in a single reply.
    reply.adapters = ctx.machine.ip.adapters();
    return ERROR_SUCCESS;
}

DWORD handle(Context& ctx, const IpReleaseRequest& request, IpReleaseReply&)
{
    return ctx.machine.ip.release(request.index);
}

DWORD handle(Context& ctx, const IpRenewRequest& request, IpRenewReply&)
{
    // renew takes the connection, so it may answer later; release does not.
    return ctx.machine.ip.renew(ctx.conn, request.index);
}

DWORD handle(Context& ctx, const IcmpEchoRequest& request, IcmpEchoReply& reply)
{
    return ctx.machine.ip.echo(ctx.conn, request, reply);
}

// ---- shell ----

DWORD handle(Context& ctx, const ShellInvokeRequest& request, ShellInvokeReply&)
{
    // Shell invocations are identified only by the caller's pid.
    return ctx.machine.shell.invoke(ctx.peer.pid, request);
}

}  // namespace hostd
