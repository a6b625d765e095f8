// The requests between the programs (winhost) and orbx-hostd, declared once for both sides and
// for the trace.
//
// A message is a 12-byte header followed by the body: body length, request code, flags, and the
// Windows error code of the answer (0 in a request); hostd_wire.h writes and reads it. Each
// request has a typed request struct and a typed reply struct; ORBX_FIELDS lists their members
// once, and encode/decode walk that list.
// Decoding checks every length against the bytes received and against the limits below, so a
// short, long or malformed body is refused instead of read past.
//
// The first request on every connection is Hello: magic and protocol version must match, or the
// daemon answers ERROR_NOT_SUPPORTED and closes the connection.
//
// Adding a request: declare FooRequest and FooReply below with ORBX_FIELDS, add X(Foo) to
// ORBX_HOSTD_REQUESTS, and give the daemon a handler; the compiler reports a missing one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace winhost::hostd {

static_assert(std::endian::native == std::endian::little, "the protocol is little-endian");

constexpr std::uint32_t protocol_magic = 0x58425230;  // "0RBX"
constexpr std::uint32_t protocol_version = 1;

constexpr std::size_t max_body = 1u << 20;        // one message body
constexpr std::size_t max_text = 64u * 1024;      // one string or byte field
constexpr std::size_t max_items = 4096;           // one list

struct FrameHeader {
    std::uint32_t length;  // body bytes that follow
    std::uint16_t code;    // Request
    std::uint16_t flags;   // reserved, 0
    std::uint32_t status;  // reply: Windows error code; request: 0
};
static_assert(sizeof(FrameHeader) == 12);

// Lists the members of a request or reply, in wire order.
#define ORBX_FIELDS(...)                                                                           \
    template <class V> void fields(V&& v) { v(__VA_ARGS__); }                                      \
    template <class V> void fields(V&& v) const { v(__VA_ARGS__); }

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;
using Bytes = std::vector<std::uint8_t>;

// ---- connection ----------------------------------------------------------------------------

struct HelloRequest {
    u32 magic = protocol_magic;
    u32 version = protocol_version;
    ORBX_FIELDS(magic, version)
};
struct HelloReply {
    u32 magic = 0;
    u32 version = 0;
    u32 daemon_pid = 0;
    ORBX_FIELDS(magic, version, daemon_pid)
};

struct ShutdownRequest {
    ORBX_FIELDS()
};
struct ShutdownReply {
    ORBX_FIELDS()
};

struct StatusRequest {
    ORBX_FIELDS()
};
struct ManagedInterface {
    std::string instance_id;
    u32 control_flags = 0;
    ORBX_FIELDS(instance_id, control_flags)
};
// A context-menu command invoked on an item of a shell folder (see ShellInvokeRequest).
struct ShellInvocation {
    std::string folder;  // the folder's class id
    std::string item;    // the item's display name
    u32 command = 0;     // offset of the context-menu command
    u32 pid = 0;         // the process that invoked it
    ORBX_FIELDS(folder, item, command, pid)
};
struct StatusReply {
    u32 daemon_pid = 0;
    u64 uptime_ms = 0;
    u32 connections = 0;
    u32 services_running = 0;
    bool suspended = false;
    u32 power_listeners = 0;
    bool wzc_running = false;
    std::vector<ManagedInterface> wzc_managed;  // interfaces the wireless service manages
    std::vector<ShellInvocation> shell_invocations;  // the latest, oldest first
    ORBX_FIELDS(daemon_pid, uptime_ms, connections, services_running, suspended, power_listeners,
                wzc_running, wzc_managed, shell_invocations)
};

// ---- service control manager --------------------------------------------------------------

// Handles are numbers the daemon gives out per connection; 0 is never a handle.
// `limited` asks for the rights of a user who is not an administrator.
struct OpenManagerRequest {
    u32 access = 0;
    bool limited = false;
    ORBX_FIELDS(access, limited)
};
struct OpenManagerReply {
    u32 handle = 0;
    ORBX_FIELDS(handle)
};

struct OpenServiceRequest {
    u32 manager = 0;
    std::string name;
    u32 access = 0;
    bool limited = false;
    ORBX_FIELDS(manager, name, access, limited)
};
struct OpenServiceReply {
    u32 handle = 0;
    ORBX_FIELDS(handle)
};

struct ServiceConfig {
    u32 type = 0;
    u32 start_type = 0;
    u32 error_control = 0;
    std::string binary_path;
    std::string load_order_group;
    std::string display_name;
    ORBX_FIELDS(type, start_type, error_control, binary_path, load_order_group, display_name)
};

struct CreateServiceRequest {
    u32 manager = 0;
    std::string name;
    u32 access = 0;
    ServiceConfig config;
    ORBX_FIELDS(manager, name, access, config)
};
struct CreateServiceReply {
    u32 handle = 0;
    ORBX_FIELDS(handle)
};

struct CloseHandleRequest {
    u32 handle = 0;
    ORBX_FIELDS(handle)
};
struct CloseHandleReply {
    ORBX_FIELDS()
};

struct DeleteServiceRequest {
    u32 service = 0;
    ORBX_FIELDS(service)
};
struct DeleteServiceReply {
    ORBX_FIELDS()
};

struct ServiceStatus {
    u32 type = 0;
    u32 state = 0;
    u32 controls_accepted = 0;
    u32 win32_exit_code = 0;
    u32 service_exit_code = 0;
    u32 check_point = 0;
    u32 wait_hint = 0;
    u32 process_id = 0;
    u32 flags = 0;
    ORBX_FIELDS(type, state, controls_accepted, win32_exit_code, service_exit_code, check_point,
                wait_hint, process_id, flags)
};

struct QueryServiceStatusRequest {
    u32 service = 0;
    ORBX_FIELDS(service)
};
struct QueryServiceStatusReply {
    ServiceStatus status;
    ORBX_FIELDS(status)
};

struct StartServiceRequest {
    u32 service = 0;
    std::vector<std::string> args;
    ORBX_FIELDS(service, args)
};
struct StartServiceReply {
    ORBX_FIELDS()
};

struct ControlServiceRequest {
    u32 service = 0;
    u32 control = 0;
    ORBX_FIELDS(service, control)
};
struct ControlServiceReply {
    ServiceStatus status;
    ORBX_FIELDS(status)
};

struct QueryServiceConfigRequest {
    u32 service = 0;
    ORBX_FIELDS(service)
};
struct QueryServiceConfigReply {
    ServiceConfig config;
    ORBX_FIELDS(config)
};

struct LockDatabaseRequest {
    u32 manager = 0;
    ORBX_FIELDS(manager)
};
struct LockDatabaseReply {
    u32 lock = 0;
    ORBX_FIELDS(lock)
};

struct UnlockDatabaseRequest {
    u32 lock = 0;
    ORBX_FIELDS(lock)
};
struct UnlockDatabaseReply {
    ORBX_FIELDS()
};

struct QueryLockStatusRequest {
    u32 manager = 0;
    ORBX_FIELDS(manager)
};
struct QueryLockStatusReply {
    bool locked = false;
    std::string owner;
    u32 duration_s = 0;
    ORBX_FIELDS(locked, owner, duration_s)
};

// One entry of a service's access-control list: a well-known trustee and the rights it is given.
struct AccessEntry {
    std::string trustee;
    u32 mask = 0;
    ORBX_FIELDS(trustee, mask)
};

struct QuerySecurityRequest {
    u32 service = 0;
    ORBX_FIELDS(service)
};
struct QuerySecurityReply {
    std::vector<AccessEntry> dacl;
    ORBX_FIELDS(dacl)
};

struct SetSecurityRequest {
    u32 service = 0;
    std::vector<AccessEntry> dacl;
    ORBX_FIELDS(service, dacl)
};
struct SetSecurityReply {
    ORBX_FIELDS()
};

struct ServiceEntry {
    std::string name;
    std::string display_name;
    ServiceStatus status;
    ORBX_FIELDS(name, display_name, status)
};
struct EnumServicesRequest {
    u32 manager = 0;
    ORBX_FIELDS(manager)
};
struct EnumServicesReply {
    std::vector<ServiceEntry> services;
    ORBX_FIELDS(services)
};

// ---- inside a service process --------------------------------------------------------------

// Sent by the service process's control dispatcher on its own connection; the daemon checks
// that the peer is the process it started for that service.
struct ServiceAttachRequest {
    std::string name;
    ORBX_FIELDS(name)
};
struct ServiceAttachReply {
    std::vector<std::string> args;  // of the StartService call, the name first
    ORBX_FIELDS(args)
};

// Waits for the next control for the attached service. control 0 with `finished` means the
// service has stopped and the dispatcher returns. WAIT_TIMEOUT when nothing came in time.
struct ServiceWaitControlRequest {
    u32 timeout_ms = 0;
    ORBX_FIELDS(timeout_ms)
};
struct ServiceWaitControlReply {
    u32 control = 0;
    bool finished = false;
    ORBX_FIELDS(control, finished)
};

// The handler of the last control has returned (its result code).
struct ServiceControlDoneRequest {
    u32 result = 0;
    ORBX_FIELDS(result)
};
struct ServiceControlDoneReply {
    ORBX_FIELDS()
};

struct SetServiceStatusRequest {
    std::string name;
    ServiceStatus status;
    ORBX_FIELDS(name, status)
};
struct SetServiceStatusReply {
    ORBX_FIELDS()
};

// ---- device manager -----------------------------------------------------------------------

struct DeviceInfo {
    u32 devinst = 0;
    std::string instance_id;  // "USB\VID_5E1B&PID_0A47\..."
    std::string hardware_id;
    std::string class_guid;
    std::string driver_key;   // "{class guid}\0000"
    std::string description;
    bool present = false;     // plugged in
    bool disabled = false;
    bool started = false;     // present, enabled and its driver running
    ORBX_FIELDS(devinst, instance_id, hardware_id, class_guid, driver_key, description, present,
                disabled, started)
};

struct EnumDevicesRequest {
    ORBX_FIELDS()
};
struct EnumDevicesReply {
    std::vector<DeviceInfo> devices;
    ORBX_FIELDS(devices)
};

// Answers a CONFIGRET in `result` (the frame status stays 0 unless the request itself fails).
struct DisableDeviceRequest {
    u32 devinst = 0;
    u32 flags = 0;
    ORBX_FIELDS(devinst, flags)
};
struct DisableDeviceReply {
    u32 result = 0;
    ORBX_FIELDS(result)
};
struct EnableDeviceRequest {
    u32 devinst = 0;
    u32 flags = 0;
    ORBX_FIELDS(devinst, flags)
};
struct EnableDeviceReply {
    u32 result = 0;
    ORBX_FIELDS(result)
};

// Plug and unplug take an instance id, or the empty text for the first adapter of the machine.
struct PlugDeviceRequest {
    std::string instance_id;
    ORBX_FIELDS(instance_id)
};
struct PlugDeviceReply {
    DeviceInfo device;
    ORBX_FIELDS(device)
};
struct UnplugDeviceRequest {
    std::string instance_id;
    ORBX_FIELDS(instance_id)
};
struct UnplugDeviceReply {
    DeviceInfo device;
    ORBX_FIELDS(device)
};

// The first device change after `after` (a generation number), waiting up to timeout_ms;
// WAIT_TIMEOUT when none came. after = 0 asks for the current generation without waiting.
struct WaitDeviceChangeRequest {
    u64 after = 0;
    u32 timeout_ms = 0;
    ORBX_FIELDS(after, timeout_ms)
};
struct WaitDeviceChangeReply {
    u64 generation = 0;
    u32 event = 0;  // winhost::DeviceEvent
    std::string instance_id;
    ORBX_FIELDS(generation, event, instance_id)
};

// ---- power --------------------------------------------------------------------------------

// Makes this connection a listener of power broadcasts.
struct PowerRegisterRequest {
    ORBX_FIELDS()
};
struct PowerRegisterReply {
    ORBX_FIELDS()
};

// The next broadcast for this listener; WAIT_TIMEOUT when none came in time.
struct PowerWaitRequest {
    u32 timeout_ms = 0;
    ORBX_FIELDS(timeout_ms)
};
struct PowerWaitReply {
    u32 event = 0;  // PBT_*
    ORBX_FIELDS(event)
};

// Suspends (query suspend, then suspend) or resumes the machine.
struct PowerBroadcastRequest {
    bool suspend = false;
    ORBX_FIELDS(suspend)
};
struct PowerBroadcastReply {
    u32 listeners = 0;
    ORBX_FIELDS(listeners)
};

// ---- control devices (\\.\NAME) -------------------------------------------------------------

// Opens a control device. The file number is valid on any connection of the same process and
// ends with DeviceClose or when this connection closes. ERROR_FILE_NOT_FOUND when no such device
// runs (its driver's service is not running).
struct DeviceOpenRequest {
    std::string name;  // "QVEPROT5"
    ORBX_FIELDS(name)
};
struct DeviceOpenReply {
    u32 file = 0;
    ORBX_FIELDS(file)
};
struct DeviceCloseRequest {
    u32 file = 0;
    ORBX_FIELDS(file)
};
struct DeviceCloseReply {
    ORBX_FIELDS()
};

// One device I/O control. `buffer` carries the caller's memory that the input names (for the
// protocol driver's request block: the information buffer, `buffer_length` bytes as the block
// states, at most max_text of them carried). The answer is the call's Windows error; on success
// either the output (and the caller's memory as the driver left it), or `pending` with an I/O
// number to wait for.
struct DeviceControlRequest {
    u32 file = 0;
    u32 code = 0;
    Bytes input;
    u32 output_size = 0;
    u32 buffer_length = 0;
    Bytes buffer;
    ORBX_FIELDS(file, code, input, output_size, buffer_length, buffer)
};
struct DeviceControlReply {
    bool pending = false;
    u32 io = 0;
    Bytes output;
    Bytes buffer;
    ORBX_FIELDS(pending, io, output, buffer)
};

// Waits for a pending I/O (WAIT_TIMEOUT when it has not completed in time). The answer is the
// I/O's own Windows error, with the reply of DeviceControl on success.
struct DeviceWaitRequest {
    u32 io = 0;
    u32 timeout_ms = 0;
    ORBX_FIELDS(io, timeout_ms)
};
using DeviceWaitReply = DeviceControlReply;

// Cancels pending I/Os of a file (all of them when `ios` is empty); they complete with
// ERROR_OPERATION_ABORTED.
struct DeviceCancelRequest {
    u32 file = 0;
    std::vector<u32> ios;
    ORBX_FIELDS(file, ios)
};
struct DeviceCancelReply {
    ORBX_FIELDS()
};

// Fault injection for tests: the next `count` controls of the device with this control code (0:
// any) complete pending after `delay_ms` (0: at once), and fail with `error` instead of running
// when it is not 0. count 0 clears the fault.
struct DeviceFaultRequest {
    std::string name;
    u32 code = 0;
    u32 count = 0;
    u32 delay_ms = 0;
    u32 error = 0;
    ORBX_FIELDS(name, code, count, delay_ms, error)
};
struct DeviceFaultReply {
    ORBX_FIELDS()
};

// ---- radio --------------------------------------------------------------------------------

// Replaces the radio scenario with the JSON text (source names it in errors), or with the
// built-in one when `builtin`. A refused scenario answers accepted = false with the reason
// ("FILE: FIELD: REASON"); the running one stays.
struct ScenarioLoadRequest {
    std::string source;
    std::string text;
    bool builtin = false;
    ORBX_FIELDS(source, text, builtin)
};
struct ScenarioLoadReply {
    bool accepted = false;
    std::string error;
    u32 networks = 0;
    ORBX_FIELDS(accepted, error, networks)
};

struct NetworkState {
    std::string ssid;
    Bytes bssid;
    u32 channel = 0;
    std::string band;      // "b", "g"
    std::string mode;      // "infrastructure", "adhoc"
    std::string security;  // "open", "wep", "wpa-psk", ...
    bool hidden = false;
    bool on_air = false;
    i32 rssi = 0;
    ORBX_FIELDS(ssid, bssid, channel, band, mode, security, hidden, on_air, rssi)
};

struct AdapterState {
    std::string instance_id;          // device instance id
    std::string net_cfg_instance_id;  // "{GUID}"
    Bytes mac;
    bool started = false;
    // "idle", "searching", "associating", "authenticating", "associated", "refused"
    std::string link;
    std::string ssid;
    Bytes bssid;
    u32 channel = 0;
    i32 rssi = 0;
    bool scanning = false;
    u32 scans_done = 0;
    u32 supplicant_status = 0;
    std::string refusal;
    std::string address;
    u64 generation = 0;  // grows with every change of the above
    ORBX_FIELDS(instance_id, net_cfg_instance_id, mac, started, link, ssid, bssid, channel, rssi,
                scanning, scans_done, supplicant_status, refusal, address, generation)
};

struct RadioStateRequest {
    ORBX_FIELDS()
};
struct RadioStateReply {
    std::string source;
    u64 elapsed_ms = 0;  // on the scenario's clock
    std::vector<NetworkState> networks;
    std::vector<AdapterState> adapters;
    ORBX_FIELDS(source, elapsed_ms, networks, adapters)
};

// Waits until the adapter (NetCfgInstanceId; empty: the first started one) changes after
// generation `after` (0: answers at once). WAIT_TIMEOUT when nothing changed in time;
// ERROR_NOT_FOUND when no such adapter is started.
struct RadioWaitRequest {
    std::string net_cfg_instance_id;
    u64 after = 0;
    u32 timeout_ms = 0;
    ORBX_FIELDS(net_cfg_instance_id, after, timeout_ms)
};
struct RadioWaitReply {
    AdapterState state;
    ORBX_FIELDS(state)
};

// The supplicant's side: credentials for an adapter (NetCfgInstanceId); authentication starts
// with them. A PSK is 32 bytes in `psk`, or `passphrase` with `ssid`.
namespace supplicant_kind {
constexpr u32 stop = 0;  // stops the supplicant for the adapter
constexpr u32 psk = 1;
constexpr u32 peap = 2;
constexpr u32 ttls = 3;
constexpr u32 tls = 4;
}  // namespace supplicant_kind
struct SupplicantConfigureRequest {
    std::string net_cfg_instance_id;
    u32 kind = 0;
    Bytes psk;
    std::string passphrase;
    std::string ssid;
    std::string user;
    std::string password;
    std::string certificate;
    ORBX_FIELDS(net_cfg_instance_id, kind, psk, passphrase, ssid, user, password, certificate)
};
struct SupplicantConfigureReply {
    u32 status = 0;  // the supplicant status afterwards
    ORBX_FIELDS(status)
};

// ---- IP side ------------------------------------------------------------------------------

struct IpAdapter {
    u32 index = 0;
    std::string name;  // the instance id
    std::string description;
    Bytes mac;
    u32 type = 0;      // 6 Ethernet, 71 IEEE 802.11
    bool dhcp_enabled = false;
    std::string address;  // dotted; "0.0.0.0" for none
    std::string mask;
    std::string gateway;
    std::string dhcp_server;
    u64 lease_obtained = 0;  // seconds since 1970
    u64 lease_expires = 0;
    ORBX_FIELDS(index, name, description, mac, type, dhcp_enabled, address, mask, gateway,
                dhcp_server, lease_obtained, lease_expires)
};
struct IpAdaptersRequest {
    ORBX_FIELDS()
};
struct IpAdaptersReply {
    std::vector<IpAdapter> adapters;
    ORBX_FIELDS(adapters)
};

// Release and renew by interface index. Renew answers when the lease is obtained (or when DHCP
// gave up).
struct IpReleaseRequest {
    u32 index = 0;
    ORBX_FIELDS(index)
};
struct IpReleaseReply {
    ORBX_FIELDS()
};
struct IpRenewRequest {
    u32 index = 0;
    ORBX_FIELDS(index)
};
struct IpRenewReply {
    ORBX_FIELDS()
};

// One ICMP echo; answered when the echo reply would come, or at the timeout.
struct IcmpEchoRequest {
    u32 destination = 0;  // host order
    u32 timeout_ms = 0;
    Bytes data;
    ORBX_FIELDS(destination, timeout_ms, data)
};
struct IcmpEchoReply {
    u32 status = 0;  // IP_SUCCESS, IP_REQ_TIMED_OUT, ...
    u32 address = 0;
    u32 rtt_ms = 0;
    Bytes data;
    ORBX_FIELDS(status, address, rtt_ms, data)
};

// ---- shell -------------------------------------------------------------------------------

// Invokes a context-menu command on an item of a shell folder. The Network Connections folder is
// the one the machine has: its items are the connections of the present adapters, named "::" and
// the adapter's NetCfgInstanceId. ERROR_FILE_NOT_FOUND for another folder or an unknown item.
struct ShellInvokeRequest {
    std::string folder;
    std::string item;
    u32 command = 0;
    ORBX_FIELDS(folder, item, command)
};
struct ShellInvokeReply {
    ORBX_FIELDS()
};

// ---- the table ----------------------------------------------------------------------------

#define ORBX_HOSTD_REQUESTS(X)                                                                     \
    X(Hello)                                                                                       \
    X(Shutdown)                                                                                    \
    X(Status)                                                                                      \
    X(OpenManager)                                                                                 \
    X(OpenService)                                                                                 \
    X(CreateService)                                                                               \
    X(CloseHandle)                                                                                 \
    X(DeleteService)                                                                               \
    X(QueryServiceStatus)                                                                          \
    X(StartService)                                                                                \
    X(ControlService)                                                                              \
    X(QueryServiceConfig)                                                                          \
    X(LockDatabase)                                                                                \
    X(UnlockDatabase)                                                                              \
    X(QueryLockStatus)                                                                             \
    X(QuerySecurity)                                                                               \
    X(SetSecurity)                                                                                 \
    X(EnumServices)                                                                                \
    X(ServiceAttach)                                                                               \
    X(ServiceWaitControl)                                                                          \
    X(ServiceControlDone)                                                                          \
    X(SetServiceStatus)                                                                            \
    X(EnumDevices)                                                                                 \
    X(DisableDevice)                                                                               \
    X(EnableDevice)                                                                                \
    X(PlugDevice)                                                                                  \
    X(UnplugDevice)                                                                                \
    X(WaitDeviceChange)                                                                            \
    X(PowerRegister)                                                                               \
    X(PowerWait)                                                                                   \
    X(PowerBroadcast)                                                                              \
    X(DeviceOpen)                                                                                  \
    X(DeviceClose)                                                                                 \
    X(DeviceControl)                                                                               \
    X(DeviceWait)                                                                                  \
    X(DeviceCancel)                                                                                \
    X(DeviceFault)                                                                                 \
    X(ScenarioLoad)                                                                                \
    X(RadioState)                                                                                  \
    X(RadioWait)                                                                                   \
    X(SupplicantConfigure)                                                                         \
    X(IpAdapters)                                                                                  \
    X(IpRelease)                                                                                   \
    X(IpRenew)                                                                                     \
    X(IcmpEcho)                                                                                    \
    X(ShellInvoke)

enum class Request : std::uint16_t {
#define ORBX_X(name) name,
    ORBX_HOSTD_REQUESTS(ORBX_X)
#undef ORBX_X
        Count
};

template <class Req> struct RequestTraits;
#define ORBX_X(name)                                                                               \
    template <> struct RequestTraits<name##Request> {                                              \
        static constexpr Request code = Request::name;                                             \
        using Reply = name##Reply;                                                                 \
    };
ORBX_HOSTD_REQUESTS(ORBX_X)
#undef ORBX_X

// The request's name, for traces; "?" for a code outside the table.
constexpr std::string_view request_name(std::uint16_t code)
{
    constexpr std::string_view names[] = {
#define ORBX_X(name) #name,
        ORBX_HOSTD_REQUESTS(ORBX_X)
#undef ORBX_X
    };
    return code < std::size(names) ? names[code] : std::string_view("?");
}

// ---- encoding -----------------------------------------------------------------------------

class Writer {
public:
    void operator()() {}
    template <class First, class... Rest> void operator()(const First& first, const Rest&... rest)
    {
        put(first);
        (put(rest), ...);
    }

    Bytes take() { return std::move(out_); }

private:
    void raw(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    void put(bool b) { out_.push_back(b ? 1 : 0); }
    void put(std::uint32_t v) { raw(&v, sizeof v); }
    void put(std::int32_t v) { raw(&v, sizeof v); }
    void put(std::uint64_t v) { raw(&v, sizeof v); }
    void put(const std::string& s)
    {
        put(static_cast<std::uint32_t>(s.size()));
        raw(s.data(), s.size());
    }
    void put(const Bytes& b)
    {
        put(static_cast<std::uint32_t>(b.size()));
        raw(b.data(), b.size());
    }
    template <class T> void put(const std::vector<T>& items)
    {
        put(static_cast<std::uint32_t>(items.size()));
        for (const T& item : items)
            put(item);
    }
    template <class T> void put(const T& nested) requires requires { nested.fields(*this); }
    {
        nested.fields(*this);
    }

    Bytes out_;
};

// Reads fields from a received body; any overrun or over-long field marks it failed, after
// which every read is a no-op.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

    void operator()() {}
    template <class First, class... Rest> void operator()(First& first, Rest&... rest)
    {
        get(first);
        (get(rest), ...);
    }

    // True when every field was read and no byte is left over.
    bool complete() const { return ok_ && pos_ == in_.size(); }

private:
    bool raw(void* p, std::size_t n)
    {
        if (!ok_ || in_.size() - pos_ < n)
            return ok_ = false;
        std::memcpy(p, in_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    void get(bool& b)
    {
        std::uint8_t v = 0;
        if (raw(&v, 1)) {
            if (v > 1)
                ok_ = false;
            b = v == 1;
        }
    }
    void get(std::uint32_t& v) { raw(&v, sizeof v); }
    void get(std::int32_t& v) { raw(&v, sizeof v); }
    void get(std::uint64_t& v) { raw(&v, sizeof v); }
    std::optional<std::size_t> length(std::size_t limit)
    {
        std::uint32_t n = 0;
        if (!raw(&n, sizeof n))
            return std::nullopt;
        if (n > limit || n > in_.size() - pos_) {
            ok_ = false;
            return std::nullopt;
        }
        return n;
    }
    void get(std::string& s)
    {
        if (auto n = length(max_text)) {
            s.assign(reinterpret_cast<const char*>(in_.data() + pos_), *n);
            pos_ += *n;
        }
    }
    void get(Bytes& b)
    {
        if (auto n = length(max_text)) {
            b.assign(in_.data() + pos_, in_.data() + pos_ + *n);
            pos_ += *n;
        }
    }
    template <class T> void get(std::vector<T>& items)
    {
        std::uint32_t n = 0;
        if (!raw(&n, sizeof n))
            return;
        // Every item takes at least one byte, so a count above the bytes left is a lie.
        if (n > max_items || n > in_.size() - pos_) {
            ok_ = false;
            return;
        }
        items.clear();
        items.resize(n);
        for (T& item : items) {
            get(item);
            if (!ok_)
                return;
        }
    }
    template <class T> void get(T& nested) requires requires { nested.fields(*this); }
    {
        nested.fields(*this);
    }

    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

template <class T> Bytes encode(const T& message)
{
    Writer w;
    message.fields(w);
    return w.take();
}

// False when the body is not exactly one well-formed T.
template <class T> bool decode(std::span<const std::uint8_t> body, T& message)
{
    Reader r(body);
    message.fields(r);
    return r.complete();
}

}  // namespace winhost::hostd
