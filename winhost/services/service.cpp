/*
 * The client side of the service control manager. Each call checks its arguments locally and
 * resolves its opaque handle to the daemon's handle number. It then sends one request over the
 * shared daemon connection and turns the reply or error code into the caller's structures and
 * SetLastError. Handles are keys into a process-wide table that records their kind, the connection
 * epoch they were opened under and the daemon's id. Inside a service process,
 * StartServiceCtrlDispatcher attaches by the name in ORBX_SERVICE_NAME, runs the main function on
 * a detached thread and loops waiting for controls, while RegisterServiceCtrlHandlerEx and
 * SetServiceStatus share the ServiceProcess state under its mutex.
 */
#include "winhost/service.h"

#include "winhost/error.h"
#include "winhost/hostd_client.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <strings.h>

namespace winhost {

namespace proto = winhost::hostd;

namespace {

// ---- handles: local values standing for the daemon's numbers on one connection ----

enum class Kind { manager, service, lock };

// What a local handle value maps to: its kind, the connection epoch it was opened under and the
// daemon's number for it.
struct Remote {
    Kind kind;
    std::uint64_t epoch;
    proto::u32 id;
};

class HandleTable {
public:
    void* add(Remote remote)
    {
        std::lock_guard guard(lock_);
        // Values grow by 4 from 0x1000, so the first handle is 0x1004 and the next 0x1008. No
        // handle is ever zero, so nullptr never resolves, and a closed value is not handed out
        // again.
        next_ += 4;
        table_.emplace(next_, remote);
        return reinterpret_cast<void*>(next_);
    }
    std::optional<Remote> find(const void* value, Kind kind)
    {
        std::lock_guard guard(lock_);
        auto it = table_.find(reinterpret_cast<std::uintptr_t>(value));
        // A kind mismatch counts as unknown, so a manager or lock handle passed where a service is
        // expected fails like a bad value.
        if (it == table_.end() || it->second.kind != kind)
            return std::nullopt;
        return it->second;
    }
    std::optional<Remote> take(const void* value, bool lock_kind)
    {
        std::lock_guard guard(lock_);
        auto it = table_.find(reinterpret_cast<std::uintptr_t>(value));
        // With lock_kind false, both manager and service handles are accepted, which lets
        // CloseServiceHandle serve both. With true, only locks are accepted. The entry is erased,
        // so a second close of the same value fails.
        if (it == table_.end() || (it->second.kind == Kind::lock) != lock_kind)
            return std::nullopt;
        Remote r = it->second;
        table_.erase(it);
        return r;
    }

private:
    std::mutex lock_;
    std::map<std::uintptr_t, Remote> table_;
    std::uintptr_t next_ = 0x1000;
};

HandleTable& handles()
{
    // Function-local static: one table for the whole process, created on first use.
    static HandleTable table;
    return table;
}

bool limited_user()
{
    const char* v = std::getenv("ORBX_LIMITED_USER");
    // Only the exact value "1" selects the limited user; "true" or "01" leave the caller an
    // administrator.
    return v && std::strcmp(v, "1") == 0;
}

template <class Req>
DWORD call(const Remote& handle, const Req& request, typename proto::RequestTraits<Req>::Reply& reply,
           DWORD timeout_ms = proto::default_timeout_ms)
{
    // Sends the handle's recorded epoch with the request and asks for no epoch back; only
    // OpenSCManager collects one.
    return proto::SharedConnection::instance().call(request, reply, handle.epoch, nullptr,
                                                    timeout_ms);
}

// Resolves a service handle or sets ERROR_INVALID_HANDLE.
std::optional<Remote> service_handle(SC_HANDLE service)
{
    auto h = handles().find(service, Kind::service);
    if (!h)
        SetLastError(ERROR_INVALID_HANDLE);
    return h;
}

std::optional<Remote> manager_handle(SC_HANDLE manager)
{
    auto h = handles().find(manager, Kind::manager);
    if (!h)
        SetLastError(ERROR_INVALID_HANDLE);
    return h;
}

// SERVICE_STATUS has no room for the process id and flags, so they are dropped here.
void to_status(const proto::ServiceStatus& s, SERVICE_STATUS* out)
{
    *out = {s.type, s.state, s.controls_accepted, s.win32_exit_code, s.service_exit_code,
            s.check_point, s.wait_hint};
}

SERVICE_STATUS_PROCESS to_status_process(const proto::ServiceStatus& s)
{
    return {s.type,        s.state,     s.controls_accepted, s.win32_exit_code, s.service_exit_code,
            s.check_point, s.wait_hint, s.process_id,        s.flags};
}

// Copies strings behind a record in the caller's buffer.
class StringArea {
public:
    // Performs no bounds checking. Each caller first computes the total size and rejects a short
    // buffer, then writes the strings in the same order it summed them.
    StringArea(BYTE* buffer, std::size_t offset) : buffer_(buffer), offset_(offset) {}
    char* put(std::string_view text, bool double_nul = false)
    {
        char* p = reinterpret_cast<char*>(buffer_ + offset_);
        std::memcpy(p, text.data(), text.size());
        p[text.size()] = '\0';
        // put("ab") writes 'a', 'b', NUL and advances the offset by 3. With double_nul, a fourth
        // NUL follows, which turns put("", true) into an empty double-NUL list of 2 bytes.
        offset_ += text.size() + 1;
        if (double_nul)
            buffer_[offset_++] = '\0';
        return p;
    }

private:
    BYTE* buffer_;
    std::size_t offset_;
};

}  // namespace

// ---- manager and services ----

SC_HANDLE OpenSCManager(const char* machine_name, const char* database_name, DWORD access)
{
    if (machine_name && *machine_name) {
        SetLastError(ERROR_INVALID_PARAMETER);  // no remote machines here
        return nullptr;
    }
    // A null or empty name means the default database. Any other name must match "ServicesActive"
    // exactly, case included.
    if (database_name && *database_name && std::strcmp(database_name, "ServicesActive") != 0) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    proto::OpenManagerReply reply;
    std::uint64_t epoch = 0;
    // Epoch 0 is passed in and the connection's epoch is collected into epoch. That value is
    // stored with the new handle and sent back with every later call on it and on handles opened
    // from it.
    DWORD e = proto::SharedConnection::instance().call(
        proto::OpenManagerRequest{access, limited_user()}, reply, 0, &epoch);
    if (e) {
        SetLastError(e);
        return nullptr;
    }
    return static_cast<SC_HANDLE>(handles().add({Kind::manager, epoch, reply.handle}));
}

SC_HANDLE OpenService(SC_HANDLE manager, std::string_view service_name, DWORD access)
{
    auto m = manager_handle(manager);
    if (!m)
        return nullptr;
    proto::OpenServiceReply reply;
    // limited_user() travels with each open, so the daemon applies the restricted access list per
    // open rather than per connection.
    DWORD e = call(*m, proto::OpenServiceRequest{m->id, std::string(service_name), access,
                                                 limited_user()},
                   reply);
    if (e) {
        SetLastError(e);
        return nullptr;
    }
    return static_cast<SC_HANDLE>(handles().add({Kind::service, m->epoch, reply.handle}));
}

SC_HANDLE CreateService(SC_HANDLE manager, std::string_view service_name,
                        std::string_view display_name, DWORD access, DWORD service_type,
                        DWORD start_type, DWORD error_control, std::string_view binary_path,
                        std::string_view load_order_group, DWORD* tag_id,
                        const char* dependencies, const char* service_start_name,
                        const char* password)
{
    auto m = manager_handle(manager);
    if (!m)
        return nullptr;
    // Null and empty strings both pass; only non-empty dependencies, account or password are
    // rejected, and nothing is sent to the daemon then.
    if ((dependencies && *dependencies) || (service_start_name && *service_start_name) ||
        (password && *password)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    proto::CreateServiceRequest request;
    request.manager = m->id;
    request.name = std::string(service_name);
    request.access = access;
    request.config = {service_type,
                      start_type,
                      error_control,
                      std::string(binary_path),
                      std::string(load_order_group),
                      std::string(display_name)};
    proto::CreateServiceReply reply;
    if (DWORD e = call(*m, request, reply)) {
        SetLastError(e);
        return nullptr;
    }
    // tag_id is written only after the daemon accepted the service.
    if (tag_id)
        *tag_id = 0;
    return static_cast<SC_HANDLE>(handles().add({Kind::service, m->epoch, reply.handle}));
}

BOOL DeleteService(SC_HANDLE service)
{
    auto h = service_handle(service);
    if (!h)
        return FALSE;
    proto::DeleteServiceReply reply;
    if (DWORD e = call(*h, proto::DeleteServiceRequest{h->id}, reply))
        return fail(e);
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    // The handle is removed locally before the daemon is told. If the daemon call then fails, the
    // value is already gone and a retry answers ERROR_INVALID_HANDLE.
    auto h = handles().take(handle, false);
    if (!h)
        return fail(ERROR_INVALID_HANDLE);
    // A handle of a daemon that is gone went with it; nothing to tell the new one.
    if (proto::SharedConnection::instance().current_epoch() != h->epoch)
        return TRUE;
    proto::CloseHandleReply reply;
    if (DWORD e = call(*h, proto::CloseHandleRequest{h->id}, reply))
        return fail(e);
    return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, BYTE* buffer, DWORD size,
                          DWORD* bytes_needed)
{
    auto h = service_handle(service);
    if (!h)
        return FALSE;
    if (level != SC_STATUS_PROCESS_INFO)
        return fail(ERROR_INVALID_LEVEL);
    if (!bytes_needed)
        return fail(ERROR_INVALID_PARAMETER);
    // The checks run in this order: handle, level, bytes_needed, then size. A short or null buffer
    // gets bytes_needed = 36 without asking the daemon.
    if (!buffer || size < sizeof(SERVICE_STATUS_PROCESS)) {
        *bytes_needed = sizeof(SERVICE_STATUS_PROCESS);
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    proto::QueryServiceStatusReply reply;
    if (DWORD e = call(*h, proto::QueryServiceStatusRequest{h->id}, reply))
        return fail(e);
    const SERVICE_STATUS_PROCESS status = to_status_process(reply.status);
    std::memcpy(buffer, &status, sizeof status);
    *bytes_needed = sizeof status;
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status)
{
    auto h = service_handle(service);
    if (!h)
        return FALSE;
    if (!status)
        return fail(ERROR_INVALID_PARAMETER);
    proto::QueryServiceStatusReply reply;
    if (DWORD e = call(*h, proto::QueryServiceStatusRequest{h->id}, reply))
        return fail(e);
    to_status(reply.status, status);
    return TRUE;
}

BOOL StartService(SC_HANDLE service, DWORD argc, const char** argv)
{
    auto h = service_handle(service);
    if (!h)
        return FALSE;
    // argc 0 with a null argv is accepted. Every argument is checked before any request is sent,
    // so a null entry sends nothing.
    if (argc > 0 && !argv)
        return fail(ERROR_INVALID_PARAMETER);
    proto::StartServiceRequest request{h->id, {}};
    for (DWORD i = 0; i < argc; ++i) {
        if (!argv[i])
            return fail(ERROR_INVALID_PARAMETER);
        request.args.emplace_back(argv[i]);
    }
    // The local wait exceeds the daemon's 30 s by proto::wait_margin_ms, so the daemon's own
    // timeout reply arrives before the client gives up.
    proto::StartServiceReply reply;
    // The daemon answers once the service's process has connected, within its own 30 s limit.
    if (DWORD e = call(*h, request, reply, 30000 + proto::wait_margin_ms))
        return fail(e);
    return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status)
{
    auto h = service_handle(service);
    if (!h)
        return FALSE;
    // The control value itself is passed through unchecked; only the output pointer is required
    // here.
    if (!status)
        return fail(ERROR_INVALID_PARAMETER);
    proto::ControlServiceReply reply;
    // The daemon answers within its own 30 s limit for the service's handler.
    if (DWORD e = call(*h, proto::ControlServiceRequest{h->id, control}, reply,
                       30000 + proto::wait_margin_ms))
        return fail(e);
    to_status(reply.status, status);
    return TRUE;
}

BOOL QueryServiceConfig(SC_HANDLE service, QUERY_SERVICE_CONFIG* config, DWORD size,
                        DWORD* bytes_needed)
{
    auto h = service_handle(service);
    if (!h)
        return FALSE;
    if (!bytes_needed)
        return fail(ERROR_INVALID_PARAMETER);
    proto::QueryServiceConfigReply reply;
    if (DWORD e = call(*h, proto::QueryServiceConfigRequest{h->id}, reply))
        return fail(e);
    const proto::ServiceConfig& c = reply.config;
    // Win32 service types (0x10 or 0x20) report "LocalSystem" as their account; driver types
    // report an empty name.
    const std::string start_name =
        (c.type & (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS)) ? "LocalSystem"
                                                                              : "";
    // Each string takes its length plus a NUL, and the dependencies list takes 2 bytes as an empty
    // double-NUL list. Example: an own-process service with path "C:\svc.exe" (10), empty group
    // and display "Svc" needs the record plus 11 + 1 + 2 + 12 + 4 = 30 bytes.
    const std::size_t needed = sizeof(QUERY_SERVICE_CONFIG) + c.binary_path.size() + 1 +
                               c.load_order_group.size() + 1 + 2 + start_name.size() + 1 +
                               c.display_name.size() + 1;
    *bytes_needed = static_cast<DWORD>(needed);
    // bytes_needed is set even on failure, so a first call with a null config and size 0 yields
    // the size to allocate for a second call.
    if (!config || size < needed)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    auto* base = reinterpret_cast<BYTE*>(config);
    // The strings start right after the record, and the pointers stored in config point into the
    // caller's own buffer.
    StringArea area(base, sizeof(QUERY_SERVICE_CONFIG));
    config->dwServiceType = c.type;
    config->dwStartType = c.start_type;
    config->dwErrorControl = c.error_control;
    config->dwTagId = 0;
    config->lpBinaryPathName = area.put(c.binary_path);
    config->lpLoadOrderGroup = area.put(c.load_order_group);
    config->lpDependencies = area.put("", true);
    config->lpServiceStartName = area.put(start_name);
    config->lpDisplayName = area.put(c.display_name);
    return TRUE;
}

// ---- database lock ----

SC_LOCK LockServiceDatabase(SC_HANDLE manager)
{
    auto m = manager_handle(manager);
    if (!m)
        return nullptr;
    proto::LockDatabaseReply reply;
    if (DWORD e = call(*m, proto::LockDatabaseRequest{m->id}, reply)) {
        SetLastError(e);
        return nullptr;
    }
    // Lock handles share the handle table with managers and services but carry Kind::lock, so
    // CloseServiceHandle refuses them.
    return static_cast<SC_LOCK>(handles().add({Kind::lock, m->epoch, reply.lock}));
}

BOOL UnlockServiceDatabase(SC_LOCK lock)
{
    auto l = handles().take(lock, true);
    // An unknown or non-lock value answers ERROR_INVALID_SERVICE_LOCK rather than
    // ERROR_INVALID_HANDLE.
    if (!l)
        return fail(ERROR_INVALID_SERVICE_LOCK);
    if (proto::SharedConnection::instance().current_epoch() != l->epoch)
        return TRUE;  // the lock went with the daemon that held it
    proto::UnlockDatabaseReply reply;
    if (DWORD e = call(*l, proto::UnlockDatabaseRequest{l->id}, reply))
        return fail(e);
    return TRUE;
}

BOOL QueryServiceLockStatus(SC_HANDLE manager, QUERY_SERVICE_LOCK_STATUS* status, DWORD size,
                            DWORD* bytes_needed)
{
    auto m = manager_handle(manager);
    if (!m)
        return FALSE;
    if (!bytes_needed)
        return fail(ERROR_INVALID_PARAMETER);
    proto::QueryLockStatusReply reply;
    if (DWORD e = call(*m, proto::QueryLockStatusRequest{m->id}, reply))
        return fail(e);
    // The owner always takes at least its NUL, so even an empty owner needs the record plus 1
    // byte.
    const std::size_t needed = sizeof(QUERY_SERVICE_LOCK_STATUS) + reply.owner.size() + 1;
    *bytes_needed = static_cast<DWORD>(needed);
    if (!status || size < needed)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    StringArea area(reinterpret_cast<BYTE*>(status), sizeof(QUERY_SERVICE_LOCK_STATUS));
    status->fIsLocked = reply.locked ? 1 : 0;
    status->lpLockOwner = area.put(reply.owner);
    status->dwLockDuration = reply.duration_s;
    return TRUE;
}

// ---- security ----

BOOL QueryServiceObjectSecurity(SC_HANDLE service, SECURITY_INFORMATION information,
                                ServiceSecurity* security)
{
    auto h = service_handle(service);
    if (!h)
        return FALSE;
    if (information != DACL_SECURITY_INFORMATION || !security)
        return fail(ERROR_INVALID_PARAMETER);
    proto::QuerySecurityReply reply;
    if (DWORD e = call(*h, proto::QuerySecurityRequest{h->id}, reply))
        return fail(e);
    // The caller's list is cleared only after a successful reply, so on failure it keeps its
    // previous contents.
    security->dacl.clear();
    for (const proto::AccessEntry& entry : reply.dacl)
        security->dacl.push_back({entry.trustee, entry.mask});
    return TRUE;
}

BOOL SetServiceObjectSecurity(SC_HANDLE service, SECURITY_INFORMATION information,
                              const ServiceSecurity& security)
{
    auto h = service_handle(service);
    if (!h)
        return FALSE;
    if (information != DACL_SECURITY_INFORMATION)
        return fail(ERROR_INVALID_PARAMETER);
    // Entries are passed as given. Trustee names are not checked here, so an empty list is sent as
    // an empty list.
    proto::SetSecurityRequest request{h->id, {}};
    for (const ServiceAccessEntry& entry : security.dacl)
        request.dacl.push_back({entry.trustee, entry.access_mask});
    proto::SetSecurityReply reply;
    if (DWORD e = call(*h, request, reply))
        return fail(e);
    return TRUE;
}

BOOL EnumServices(SC_HANDLE manager, std::vector<ServiceListEntry>* services)
{
    auto m = manager_handle(manager);
    if (!m)
        return FALSE;
    if (!services)
        return fail(ERROR_INVALID_PARAMETER);
    proto::EnumServicesReply reply;
    if (DWORD e = call(*m, proto::EnumServicesRequest{m->id}, reply))
        return fail(e);
    // As with security, the output is replaced only after the daemon answered successfully.
    services->clear();
    for (const proto::ServiceEntry& entry : reply.services)
        services->push_back({entry.name, entry.display_name, to_status_process(entry.status)});
    return TRUE;
}

// ---- inside a service process ----

namespace {

// How long each wait asks the daemon to hold a control request; a wait that ends with no control
// simply starts another.
constexpr DWORD control_wait_ms = 30000;

// One per process. The mutex guards name, handler and context, and also serializes status reports
// on status_connection. That connection is separate from the dispatcher's, so the main thread can
// report status while the dispatcher sits in a wait.
struct ServiceProcess {
    std::mutex lock;
    std::string name;
    LPHANDLER_FUNCTION_EX handler = nullptr;
    void* context = nullptr;
    proto::Connection status_connection;  // never starts a daemon
};

ServiceProcess& service_process()
{
    static ServiceProcess process;
    return process;
}

// text owns the argument strings and argv points into them, ending with nullptr. The shared
// pointer keeps both alive for the detached main thread.
struct MainArguments {
    std::vector<std::string> text;
    std::vector<char*> argv;
};

}  // namespace

BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table)
{
    // Only the first table entry is used; any further entries are ignored.
    if (!table || !table[0].lpServiceName || !table[0].lpServiceProc)
        return fail(ERROR_INVALID_PARAMETER);
    const char* name = std::getenv("ORBX_SERVICE_NAME");
    if (!name || !*name)
        return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    ServiceProcess& process = service_process();
    {
        std::lock_guard guard(process.lock);
        process.name = name;
        // The name and status connection are set before attaching and before the main thread
        // starts. That way RegisterServiceCtrlHandlerEx and SetServiceStatus, called from main,
        // find them ready.
        if (process.status_connection.open(false))
            return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    }
    proto::Connection dispatcher;
    if (dispatcher.open(false))
        return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    proto::ServiceAttachReply attached;
    // The attach reply carries the arguments given to StartService, which become the main
    // function's argc and argv.
    if (DWORD e = dispatcher.call(proto::ServiceAttachRequest{name}, attached))
        return fail(e);

    auto arguments = std::make_shared<MainArguments>();
    arguments->text = attached.args;
    for (std::string& a : arguments->text)
        arguments->argv.push_back(a.data());
    arguments->argv.push_back(nullptr);
    LPSERVICE_MAIN_FUNCTION service_main = table[0].lpServiceProc;
    // The main function may outlive the dispatcher (a service that never reports stopped), as
    // on Windows the process may end with it still running.
    std::thread([arguments, service_main] {
        service_main(static_cast<DWORD>(arguments->text.size()), arguments->argv.data());
    }).detach();

    for (;;) {
        proto::ServiceWaitControlReply control;
        DWORD e = dispatcher.call(proto::ServiceWaitControlRequest{control_wait_ms}, control,
                                  control_wait_ms + proto::wait_margin_ms);
        // WAIT_TIMEOUT means no control arrived within control_wait_ms; any other error is taken
        // as the manager having gone.
        if (e == WAIT_TIMEOUT)
            continue;
        if (e)
            return fail(ERROR_PIPE_NOT_CONNECTED);
        if (control.finished)
            return TRUE;
        // The handler is read under the lock for each control because main may register it at any
        // time. Controls that arrive before registration answer ERROR_CALL_NOT_IMPLEMENTED.
        LPHANDLER_FUNCTION_EX handler = nullptr;
        void* context = nullptr;
        {
            std::lock_guard guard(process.lock);
            handler = process.handler;
            context = process.context;
        }
        DWORD result = handler ? handler(control.control, 0, nullptr, context)
                               : ERROR_CALL_NOT_IMPLEMENTED;
        proto::ServiceControlDoneReply done;
        // The handler's result is sent back before the next wait, so controls are handled one at a
        // time.
        if (dispatcher.call(proto::ServiceControlDoneRequest{result}, done))
            return fail(ERROR_PIPE_NOT_CONNECTED);
    }
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerEx(const char* service_name,
                                                   LPHANDLER_FUNCTION_EX handler, void* context)
{
    ServiceProcess& process = service_process();
    std::lock_guard guard(process.lock);
    if (!handler) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The name must equal ORBX_SERVICE_NAME ignoring case. For example, "mysvc" matches "MySvc",
    // but "MySvc2" fails on length. Before the dispatcher has set a name, every call answers
    // ERROR_SERVICE_DOES_NOT_EXIST.
    if (process.name.empty() || !service_name ||
        std::string_view(service_name).size() != process.name.size() ||
        strncasecmp(service_name, process.name.c_str(), process.name.size()) != 0) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    process.handler = handler;
    process.context = context;
    // The status handle is the singleton's address. A second registration replaces the handler and
    // context but returns the same handle.
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(&process);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status)
{
    ServiceProcess& process = service_process();
    if (handle != reinterpret_cast<SERVICE_STATUS_HANDLE>(&process))
        return fail(ERROR_INVALID_HANDLE);
    if (!status)
        return fail(ERROR_INVALID_PARAMETER);
    proto::SetServiceStatusRequest request;
    // The process id and flags are sent as 0 because the caller's SERVICE_STATUS has no such
    // fields.
    request.status = {status->dwServiceType,   status->dwCurrentState,
                      status->dwControlsAccepted, status->dwWin32ExitCode,
                      status->dwServiceSpecificExitCode, status->dwCheckPoint,
                      status->dwWaitHint, 0, 0};
    // The lock is held across the daemon call, so reports from the main thread and the handler go
    // out one at a time on the single status connection.
    std::lock_guard guard(process.lock);
    request.name = process.name;
    proto::SetServiceStatusReply reply;
    if (DWORD e = process.status_connection.call(request, reply))
        return fail(e);
    return TRUE;
}

}  // namespace winhost
