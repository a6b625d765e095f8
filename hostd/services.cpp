// The database half of the service manager: handles and their rights, entries, security, the
// database lock, and the lifecycle of the whole runtime.
#include "hostd/services.h"
#include "image_path.h"

#include "reg.h"
#include "service_entry.h"
#include "winhost/error.h"
#include "winhost/host.h"
#include "winhost/service.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace hostd {

using namespace winhost;
using proto::u32;

namespace {

// How long stop waits for service processes to exit on their own before it kills them.
constexpr auto stop_grace = std::chrono::seconds(3);

// Only these four exact values pass; any value with extra flags ORed in fails every comparison.
bool valid_type(DWORD type)
{
    return type == SERVICE_KERNEL_DRIVER || type == SERVICE_FILE_SYSTEM_DRIVER ||
           type == SERVICE_WIN32_OWN_PROCESS || type == SERVICE_WIN32_SHARE_PROCESS;
}

// Owner name reported for the database lock. If host_settings throws, a fixed name is used
// instead, so locking never fails because of it.
std::string lock_owner_name()
{
    try {
        return ".\\" + host_settings().user_name;
    } catch (const std::exception&) {
        return ".\\User";
    }
}

// The built-in entry of the wireless configuration service's stand-in.
proto::ServiceConfig wzcsvc_config()
{
    proto::ServiceConfig c;
    c.type = SERVICE_WIN32_OWN_PROCESS;
    // Auto start lets Services::start spawn this entry on every run.
    c.start_type = SERVICE_AUTO_START;
    c.error_control = SERVICE_ERROR_NORMAL;
    c.binary_path = "%SystemRoot%\\System32\\svchost.exe -k netsvcs";
    c.load_order_group = "TDI";
    c.display_name = "Wireless Zero Configuration";
    return c;
}

}  // namespace

// Only stores the loop and the program path; nothing runs until start is called.
Services::Services(Loop& loop, std::string self_program)
    : loop_(loop), self_program_(std::move(self_program))
{
}

Services::~Services()
{
    // Service processes are killed and reaped even when stop was never called explicitly.
    stop();
}

void Services::install_builtin()
{
    // Written only when the entry is missing, so changes to an existing entry survive restarts.
    if (!service_entry_exists("WZCSVC"))
        write_service_config("WZCSVC", wzcsvc_config());
}

void Services::start()
{
    // Entries marked for deletion in an earlier run are purged before anything is installed or
    // started.
    for (const std::string& name : service_entry_names())
        if (service_marked_deleted(name))
            remove_service_entry(name);
    install_builtin();
    for (const std::string& name : service_entry_names()) {
        auto config = read_service_config(name);
        // Start types above SERVICE_AUTO_START (demand and disabled) are skipped, and so are
        // entries whose config cannot be read.
        if (!config || config->start_type > SERVICE_AUTO_START)
            continue;
        if (is_driver_type(config->type) && !image_file_present(config->binary_path))
            continue;  // not loaded: its file is gone
        Service& s = runtime(name);
        s.status.type = config->type;
        s.args = {name};
        if (is_driver_type(config->type)) {
            s.status.controls_accepted = SERVICE_ACCEPT_STOP;
            // A driver gets no process. It goes straight to running, and set_state notifies the
            // observers.
            set_state(s, SERVICE_RUNNING);
        } else if (DWORD e = spawn(s, *config)) {
            // A spawn failure is only logged; the loop goes on to start the remaining entries.
            std::fprintf(stderr, "orbx-hostd: cannot start %s: error %u\n", name.c_str(), e);
        }
    }
}

void Services::stop()
{
    // Service processes end when their dispatcher connection closes; give them a moment, then
    // make sure. Real processes: real time, whatever the machine's clock says.
    const auto deadline = Clock::now() + stop_grace;
    // Polls every pidfd until one becomes readable, then tries reap on every pid. The wait ends
    // when the map is empty, the deadline passes, or poll times out or fails.
    while (!processes_.empty() && Clock::now() < deadline) {
        std::vector<pollfd> fds;
        for (auto& [pid, p] : processes_)
            fds.push_back({p.pidfd, POLLIN, 0});
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The extra millisecond stops a remainder under one millisecond from becoming a zero
        // timeout, which would return at once and end the wait early.
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1) <= 0)
            break;
        // The pids are copied first so that reap can erase entries from processes_ without
        // breaking the iteration.
        std::vector<pid_t> pids;
        for (auto& [pid, p] : processes_)
            pids.push_back(pid);
        for (pid_t pid : pids)
            reap(pid);
    }
    for (auto& [pid, p] : processes_) {
        ::kill(pid, SIGKILL);
        int status = 0;
        // The empty body retries waitpid only when a signal interrupts it, so every killed child
        // is reaped.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        loop_.unwatch(p.pidfd);
        ::close(p.pidfd);
    }
    // Cleared after the loop, because erasing inside the range-for would invalidate its iterator.
    processes_.clear();
}

DWORD Services::state_of(const std::string& name) const
{
    // Keys are upper case, so the lookup ignores case; a service with no record reports stopped.
    auto it = services_.find(upper(name));
    return it == services_.end() ? SERVICE_STOPPED : it->second.status.state;
}

unsigned Services::running_count() const
{
    unsigned n = 0;
    // Every state other than stopped counts, so pending states count too.
    for (auto& [key, s] : services_)
        if (s.status.state != SERVICE_STOPPED)
            ++n;
    return n;
}

Services::Service& Services::runtime(const std::string& name)
{
    // Keyed by the upper-cased name, so "Foo" and "FOO" share one record. The display name is the
    // spelling used on first use, and a new record starts stopped.
    auto [it, inserted] = services_.try_emplace(upper(name));
    if (inserted) {
        it->second.name = name;
        it->second.status.state = SERVICE_STOPPED;
    }
    return it->second;
}

// Takes a key that is already upper case, unlike runtime, which upper-cases its argument.
Services::Service* Services::find_runtime(const std::string& key)
{
    auto it = services_.find(key);
    return it == services_.end() ? nullptr : &it->second;
}

// Handles are scoped to one connection. An id from another connection, or of the wrong kind, is
// not found, so a service handle cannot pass as a manager handle.
const Services::Handle* Services::find_handle(ConnId conn, u32 handle, HandleKind kind) const
{
    auto c = handles_.find(conn);
    if (c == handles_.end())
        return nullptr;
    auto h = c->second.find(handle);
    if (h == c->second.end() || h->second.kind != kind)
        return nullptr;
    return &h->second;
}

// Every requested bit must be present in the handle's access. An unknown handle is reported before
// a lack of access, and *out is written only on success.
DWORD Services::checked(ConnId conn, u32 handle, HandleKind kind, DWORD access,
                        const Handle** out) const
{
    const Handle* h = find_handle(conn, handle, kind);
    if (!h)
        return ERROR_INVALID_HANDLE;
    if ((h->access & access) != access)
        return ERROR_ACCESS_DENIED;
    *out = h;
    return ERROR_SUCCESS;
}

u32 Services::add_handle(ConnId conn, Handle handle)
{
    // Ids come from one counter shared by all connections. After a wrap, 0 is skipped.
    u32 id = next_handle_++;
    if (next_handle_ == 0)
        next_handle_ = 1;
    // The count of open service handles is what keeps a deleted service's entry alive until its
    // last handle closes.
    if (handle.kind == HandleKind::service)
        ++runtime(handle.key).open_handles;
    handles_[conn].emplace(id, std::move(handle));
    return id;
}

proto::ServiceStatus Services::current_status(const Service& s) const
{
    // The type is the one read when the service was opened, created or started: like Windows'
    // manager, the runtime does not follow later edits of the registry entry.
    proto::ServiceStatus status = s.status;
    // The process id is reported only while the service is not stopped; otherwise it is 0.
    status.process_id = status.state == SERVICE_STOPPED ? 0 : static_cast<u32>(s.pid);
    return status;
}

// A stop clears accepted controls, checkpoint and wait hint. Observers are called only on a real
// change, so setting the same state twice notifies no one.
void Services::set_state(Service& s, DWORD state)
{
    const DWORD old = s.status.state;
    s.status.state = state;
    if (state == SERVICE_STOPPED) {
        s.status.controls_accepted = 0;
        s.status.check_point = 0;
        s.status.wait_hint = 0;
    }
    if (old != state)
        for (auto& observer : observers_)
            observer(s.name, state);
}

// ---- manager and service handles ----------------------------------------------------------

DWORD Services::open_manager(ConnId conn, DWORD access, bool limited, u32& handle)
{
    // Generic bits are expanded before the check. With MAXIMUM_ALLOWED, a limited caller receives
    // exactly the four rights from manager_rights.
    auto rights = check_access(map_manager_generic(access), manager_rights(limited));
    if (!rights)
        return ERROR_ACCESS_DENIED;
    handle = add_handle(conn, {HandleKind::manager, "", *rights});
    return ERROR_SUCCESS;
}

DWORD Services::open_service(ConnId conn, const proto::OpenServiceRequest& request, u32& handle)
{
    const Handle* manager = nullptr;
    if (DWORD e = checked(conn, request.manager, HandleKind::manager, SC_MANAGER_CONNECT,
                          &manager))
        return e;
    if (!valid_service_name(request.name))
        return ERROR_INVALID_NAME;
    auto config = read_service_config(request.name);
    if (!config)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    // Rights come from the entry's stored DACL, filtered by whether the caller is limited, not
    // from the manager handle's rights.
    const DWORD granted = granted_by(read_service_dacl(request.name), request.limited);
    auto rights = check_access(map_service_generic(request.access), granted);
    if (!rights)
        return ERROR_ACCESS_DENIED;
    const std::string key = upper(request.name);
    // Opening creates a runtime record if none exists, so a service that has never started still
    // has one holding its type.
    runtime(request.name).status.type = config->type;
    handle = add_handle(conn, {HandleKind::service, key, *rights});
    return ERROR_SUCCESS;
}

DWORD Services::create_service(ConnId conn, const proto::CreateServiceRequest& request,
                               u32& handle)
{
    const Handle* manager = nullptr;
    if (DWORD e = checked(conn, request.manager, HandleKind::manager, SC_MANAGER_CREATE_SERVICE,
                          &manager))
        return e;
    if (!valid_service_name(request.name))
        return ERROR_INVALID_NAME;
    const proto::ServiceConfig& c = request.config;
    // The error control value must not exceed 3, the start type must not exceed disabled, and the
    // binary path must be non-empty.
    if (!valid_type(c.type) || c.start_type > SERVICE_DISABLED || c.error_control > 3 ||
        c.binary_path.empty())
        return ERROR_INVALID_PARAMETER;
    // Only drivers may use the boot or system start types.
    if (!is_driver_type(c.type) && c.start_type < SERVICE_AUTO_START)
        return ERROR_INVALID_PARAMETER;
    const std::string key = upper(request.name);
    // A name still held open after deletion cannot be recreated until finish_delete removes its
    // record.
    if (Service* s = find_runtime(key); s && s->marked_for_delete)
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (service_entry_exists(request.name))
        return ERROR_SERVICE_EXISTS;
    proto::ServiceConfig config = c;
    if (config.display_name.empty())
        config.display_name = request.name;
    if (DWORD e = write_service_config(request.name, config))
        return e;
    Service& s = runtime(request.name);
    s.name = request.name;
    s.status.type = config.type;
    // The creator receives the expanded rights it asked for, with no DACL check. MAXIMUM_ALLOWED
    // is dropped rather than widened, so asking only for it gives a handle with no rights.
    handle = add_handle(conn, {HandleKind::service, key, map_service_generic(request.access) &
                                                             ~MAXIMUM_ALLOWED});
    return ERROR_SUCCESS;
}

DWORD Services::close_handle(ConnId conn, u32 handle)
{
    auto c = handles_.find(conn);
    if (c == handles_.end())
        return ERROR_INVALID_HANDLE;
    auto h = c->second.find(handle);
    // Lock handles cannot be closed here; only unlock_database or closing the connection ends
    // them.
    if (h == c->second.end() || h->second.kind == HandleKind::lock)
        return ERROR_INVALID_HANDLE;
    // A copy is kept because erase destroys the entry whose key is still needed below.
    const Handle closed = h->second;
    c->second.erase(h);
    if (closed.kind == HandleKind::service) {
        if (Service* s = find_runtime(closed.key)) {
            // The count is never decremented below zero.
            if (s->open_handles > 0)
                --s->open_handles;
            finish_delete(closed.key);
        }
    }
    return ERROR_SUCCESS;
}

DWORD Services::delete_service(ConnId conn, u32 handle)
{
    const Handle* h = nullptr;
    if (DWORD e = checked(conn, handle, HandleKind::service, DELETE, &h))
        return e;
    // at() relies on an open service handle always having a record: add_handle creates one, and
    // finish_delete erases it only when no handles remain.
    Service& s = services_.at(h->key);
    if (s.marked_for_delete)
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (DWORD e = mark_service_deleted(s.name))
        return e == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : e;
    s.marked_for_delete = true;
    finish_delete(h->key);
    return ERROR_SUCCESS;
}

// The entry and its record are removed only when the service is marked for deletion, has no open
// handles and is stopped. This is called after each event that can make the last of these
// conditions true.
void Services::finish_delete(const std::string& key)
{
    Service* s = find_runtime(key);
    if (!s || !s->marked_for_delete || s->open_handles > 0 ||
        s->status.state != SERVICE_STOPPED)
        return;
    remove_service_entry(s->name);
    services_.erase(key);
}

DWORD Services::query_status(ConnId conn, u32 handle, proto::ServiceStatus& status)
{
    const Handle* h = nullptr;
    if (DWORD e = checked(conn, handle, HandleKind::service, SERVICE_QUERY_STATUS, &h))
        return e;
    status = current_status(services_.at(h->key));
    return ERROR_SUCCESS;
}

DWORD Services::query_config(ConnId conn, u32 handle, proto::ServiceConfig& config)
{
    const Handle* h = nullptr;
    if (DWORD e = checked(conn, handle, HandleKind::service, SERVICE_QUERY_CONFIG, &h))
        return e;
    // The config is read from the registry on every call, unlike the status type, which is fixed
    // when the handle is opened.
    auto c = read_service_config(services_.at(h->key).name);
    if (!c)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    config = *c;
    return ERROR_SUCCESS;
}

DWORD Services::enum_services(ConnId conn, u32 manager, std::vector<proto::ServiceEntry>& out)
{
    const Handle* h = nullptr;
    if (DWORD e = checked(conn, manager, HandleKind::manager, SC_MANAGER_ENUMERATE_SERVICE, &h))
        return e;
    // Appends to out without clearing it. Every registry entry is listed, including entries marked
    // for deletion; an entry with no record shows as stopped, and the type always comes from the
    // registry.
    for (const std::string& name : service_entry_names()) {
        auto config = read_service_config(name);
        proto::ServiceEntry entry;
        entry.name = name;
        entry.display_name = config ? config->display_name : name;
        if (Service* s = find_runtime(upper(name)))
            entry.status = current_status(*s);
        else
            entry.status.state = SERVICE_STOPPED;
        if (config)
            entry.status.type = config->type;
        out.push_back(std::move(entry));
    }
    return ERROR_SUCCESS;
}

// ---- security -----------------------------------------------------------------------------

DWORD Services::query_security(ConnId conn, u32 handle, std::vector<proto::AccessEntry>& dacl)
{
    const Handle* h = nullptr;
    if (DWORD e = checked(conn, handle, HandleKind::service, READ_CONTROL, &h))
        return e;
    // Entries are returned as stored, with trustee names in their canonical spelling.
    for (const Ace& ace : read_service_dacl(services_.at(h->key).name))
        dacl.push_back({ace.trustee, ace.mask});
    return ERROR_SUCCESS;
}

DWORD Services::set_security(ConnId conn, u32 handle, const std::vector<proto::AccessEntry>& dacl)
{
    const Handle* h = nullptr;
    if (DWORD e = checked(conn, handle, HandleKind::service, WRITE_DAC, &h))
        return e;
    Dacl list;
    for (const proto::AccessEntry& entry : dacl) {
        // One unknown trustee fails the whole request and nothing is written. For example,
        // "everyone" with GENERIC_READ is stored as "Everyone" with the read and query rights.
        auto trustee = canonical_trustee(entry.trustee);
        if (!trustee)
            return ERROR_INVALID_PARAMETER;
        list.push_back({*trustee, map_service_generic(entry.mask)});
    }
    return write_service_dacl(services_.at(h->key).name, list);
}

// ---- database lock ------------------------------------------------------------------------

DWORD Services::lock_database(ConnId conn, u32 manager, u32& lock)
{
    const Handle* h = nullptr;
    if (DWORD e = checked(conn, manager, HandleKind::manager, SC_MANAGER_LOCK, &h))
        return e;
    // There is one lock for the whole database, so a second request fails even when it comes from
    // the connection that holds it.
    if (lock_)
        return ERROR_SERVICE_DATABASE_LOCKED;
    // The lock handle carries no access bits, and its age is measured on the loop's clock.
    lock = add_handle(conn, {HandleKind::lock, "", 0});
    lock_ = DatabaseLock{conn, lock, loop_.now(), lock_owner_name()};
    return ERROR_SUCCESS;
}

DWORD Services::unlock_database(ConnId conn, u32 lock)
{
    // The handle must be a lock handle on this connection and must match the current lock's
    // connection and id.
    if (!find_handle(conn, lock, HandleKind::lock) || !lock_ || lock_->conn != conn ||
        lock_->id != lock)
        return ERROR_INVALID_SERVICE_LOCK;
    handles_[conn].erase(lock);
    lock_.reset();
    return ERROR_SUCCESS;
}

DWORD Services::query_lock_status(ConnId conn, u32 manager, proto::QueryLockStatusReply& reply)
{
    const Handle* h = nullptr;
    if (DWORD e = checked(conn, manager, HandleKind::manager, SC_MANAGER_QUERY_LOCK_STATUS, &h))
        return e;
    reply.locked = lock_.has_value();
    if (lock_) {
        reply.owner = lock_->owner;
        // Whole seconds since the lock was taken, truncated.
        reply.duration_s = static_cast<u32>(
            std::chrono::duration_cast<std::chrono::seconds>(loop_.now() - lock_->since).count());
    }
    return ERROR_SUCCESS;
}

void Services::connection_closed(ConnId conn)
{
    if (auto c = handles_.find(conn); c != handles_.end()) {
        std::vector<std::string> touched;
        // Counts are decremented first, and deletes are finished only after the connection's
        // handles are erased. A key can appear more than once, and finish_delete on a key already
        // removed does nothing.
        for (auto& [id, h] : c->second)
            if (h.kind == HandleKind::service)
                if (Service* s = find_runtime(h.key)) {
                    if (s->open_handles > 0)
                        --s->open_handles;
                    touched.push_back(h.key);
                }
        handles_.erase(c);
        for (const std::string& key : touched)
            finish_delete(key);
    }
    // The lock, the dispatcher binding and any pending control or start caller tied to this
    // connection are released.
    if (lock_ && lock_->conn == conn)
        lock_.reset();
    if (auto d = dispatchers_.find(conn); d != dispatchers_.end()) {
        if (Service* s = find_runtime(d->second)) {
            s->dispatcher = 0;
            s->dispatcher_waiting = false;
            s->in_handler = false;
        }
        dispatchers_.erase(d);
    }
    for (auto& [key, s] : services_) {
        if (s.control_caller == conn)
            s.control_caller = 0;
        if (s.start_caller == conn)
            s.start_caller = 0;
    }
}

}  // namespace hostd
