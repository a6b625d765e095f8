#include "hostd/services.h"

#include "hostd/image_path.h"
#include "hostd/reg.h"
#include "hostd/service_entry.h"
#include "winhost/error.h"
#include "winhost/host.h"
#include "winhost/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace hostd {

using namespace winhost;
using proto::u32;

namespace {

constexpr DWORD initial_wait_hint_ms = 2000;
constexpr auto control_timeout = std::chrono::seconds(30);
constexpr auto dispatcher_timeout = std::chrono::seconds(30);
constexpr auto stop_grace = std::chrono::seconds(3);

bool is_driver(DWORD type)
{
    return (type & (SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER)) != 0;
}

bool valid_type(DWORD type)
{
    return type == SERVICE_KERNEL_DRIVER || type == SERVICE_FILE_SYSTEM_DRIVER ||
           type == SERVICE_WIN32_OWN_PROCESS || type == SERVICE_WIN32_SHARE_PROCESS;
}

bool is_pending(DWORD state)
{
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
}

std::string file_name_upper(std::string_view path)
{
    auto slash = path.find_last_of("\\/");
    return upper(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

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
    c.start_type = SERVICE_AUTO_START;
    c.error_control = SERVICE_ERROR_NORMAL;
    c.binary_path = "%SystemRoot%\\System32\\svchost.exe -k netsvcs";
    c.load_order_group = "TDI";
    c.display_name = "Wireless Zero Configuration";
    return c;
}

}  // namespace

Services::Services(Loop& loop, std::string self_program)
    : loop_(loop), self_program_(std::move(self_program))
{
}

Services::~Services()
{
    stop();
}

void Services::install_builtin()
{
    if (!service_entry_exists("WZCSVC"))
        write_service_config("WZCSVC", wzcsvc_config());
}

void Services::start()
{
    for (const std::string& name : service_entry_names())
        if (service_marked_deleted(name))
            remove_service_entry(name);
    install_builtin();
    for (const std::string& name : service_entry_names()) {
        auto config = read_service_config(name);
        if (!config || config->start_type > SERVICE_AUTO_START)
            continue;
        Service& s = runtime(name);
        s.status.type = config->type;
        s.args = {name};
        if (is_driver(config->type)) {
            s.status.controls_accepted = SERVICE_ACCEPT_STOP;
            set_state(s, SERVICE_RUNNING);
        } else if (DWORD e = spawn(s, *config)) {
            std::fprintf(stderr, "orbx-hostd: cannot start %s: error %u\n", name.c_str(), e);
        }
    }
}

void Services::stop()
{
    // Service processes end when their dispatcher connection closes; give them a moment, then
    // make sure.
    const auto deadline = Clock::now() + stop_grace;
    while (!processes_.empty() && Clock::now() < deadline) {
        std::vector<pollfd> fds;
        for (auto& [pid, p] : processes_)
            fds.push_back({p.pidfd, POLLIN, 0});
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1) <= 0)
            break;
        std::vector<pid_t> pids;
        for (auto& [pid, p] : processes_)
            pids.push_back(pid);
        for (pid_t pid : pids)
            reap(pid);
    }
    for (auto& [pid, p] : processes_) {
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        loop_.unwatch(p.pidfd);
        ::close(p.pidfd);
    }
    processes_.clear();
}

DWORD Services::state_of(const std::string& name) const
{
    auto it = services_.find(upper(name));
    return it == services_.end() ? SERVICE_STOPPED : it->second.status.state;
}

unsigned Services::running_count() const
{
    unsigned n = 0;
    for (auto& [key, s] : services_)
        if (s.status.state != SERVICE_STOPPED)
            ++n;
    return n;
}

Services::Service& Services::runtime(const std::string& name)
{
    auto [it, inserted] = services_.try_emplace(upper(name));
    if (inserted) {
        it->second.name = name;
        it->second.status.state = SERVICE_STOPPED;
    }
    return it->second;
}

Services::Service* Services::find_runtime(const std::string& key)
{
    auto it = services_.find(key);
    return it == services_.end() ? nullptr : &it->second;
}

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
    u32 id = next_handle_++;
    if (next_handle_ == 0)
        next_handle_ = 1;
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
    status.process_id = status.state == SERVICE_STOPPED ? 0 : static_cast<u32>(s.pid);
    return status;
}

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
    const DWORD granted = granted_by(read_service_dacl(request.name), request.limited);
    auto rights = check_access(map_service_generic(request.access), granted);
    if (!rights)
        return ERROR_ACCESS_DENIED;
    const std::string key = upper(request.name);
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
    if (!valid_type(c.type) || c.start_type > SERVICE_DISABLED || c.error_control > 3 ||
        c.binary_path.empty())
        return ERROR_INVALID_PARAMETER;
    if (!is_driver(c.type) && c.start_type < SERVICE_AUTO_START)
        return ERROR_INVALID_PARAMETER;
    const std::string key = upper(request.name);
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
    if (h == c->second.end() || h->second.kind == HandleKind::lock)
        return ERROR_INVALID_HANDLE;
    const Handle closed = h->second;
    c->second.erase(h);
    if (closed.kind == HandleKind::service) {
        if (Service* s = find_runtime(closed.key)) {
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
    Service& s = services_.at(h->key);
    if (s.marked_for_delete)
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (DWORD e = mark_service_deleted(s.name))
        return e == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : e;
    s.marked_for_delete = true;
    finish_delete(h->key);
    return ERROR_SUCCESS;
}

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
    if (lock_)
        return ERROR_SERVICE_DATABASE_LOCKED;
    lock = add_handle(conn, {HandleKind::lock, "", 0});
    lock_ = DatabaseLock{conn, lock, Clock::now(), lock_owner_name()};
    return ERROR_SUCCESS;
}

DWORD Services::unlock_database(ConnId conn, u32 lock)
{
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
        reply.duration_s = static_cast<u32>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - lock_->since).count());
    }
    return ERROR_SUCCESS;
}

// ---- start, control, processes ------------------------------------------------------------

DWORD Services::start_service(ConnId conn, u32 handle, const std::vector<std::string>& args)
{
    const Handle* h = nullptr;
    if (DWORD e = checked(conn, handle, HandleKind::service, SERVICE_START, &h))
        return e;
    if (lock_ && lock_->conn != conn)
        return ERROR_SERVICE_DATABASE_LOCKED;
    Service& s = services_.at(h->key);
    if (s.marked_for_delete)
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (s.status.state != SERVICE_STOPPED)
        return ERROR_SERVICE_ALREADY_RUNNING;
    auto config = read_service_config(s.name);
    if (!config)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    if (config->start_type == SERVICE_DISABLED)
        return ERROR_SERVICE_DISABLED;
    s.status.type = config->type;
    s.args = {s.name};
    s.args.insert(s.args.end(), args.begin(), args.end());
    s.status.win32_exit_code = 0;
    s.status.service_exit_code = 0;
    if (is_driver(config->type)) {
        const auto image = native_image(config->binary_path);
        std::error_code ec;
        if (image.empty() || !std::filesystem::is_regular_file(image, ec))
            return ERROR_FILE_NOT_FOUND;
        s.status.controls_accepted = SERVICE_ACCEPT_STOP;
        set_state(s, SERVICE_RUNNING);
        return ERROR_SUCCESS;
    }
    if (DWORD e = spawn(s, *config))
        return e;
    // As on Windows, StartService returns once the process has connected its dispatcher.
    s.start_caller = conn;
    const std::string key = h->key;
    const pid_t pid = s.pid;
    loop_.defer(conn, Clock::now() + dispatcher_timeout, [this, key, conn, pid] {
        Service* svc = find_runtime(key);
        if (!svc || svc->start_caller != conn)
            return;
        svc->start_caller = 0;
        if (svc->pid == pid)
            ::kill(pid, SIGKILL);  // reaped and reported stopped like any ended process
        loop_.complete(conn, ERROR_SERVICE_REQUEST_TIMEOUT, {});
    });
    return deferred;
}

DWORD Services::spawn(Service& s, const proto::ServiceConfig& config)
{
    std::vector<std::string> argv = split_command_line(config.binary_path);
    if (argv.empty())
        return ERROR_PATH_NOT_FOUND;
    std::string program;
    if (file_name_upper(argv[0]) == "SVCHOST.EXE") {
        // The stand-ins of Windows' own services run inside orbx-hostd's program.
        program = self_program_;
        argv = {program, "--service-host", s.name};
    } else {
        program = native_image(argv[0]).string();
        if (program.empty())
            return ERROR_PATH_NOT_FOUND;
        argv[0] = program;
    }
    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "ORBX_SERVICE_NAME=", 18) != 0)
            env_text.emplace_back(*e);
    env_text.push_back("ORBX_SERVICE_NAME=" + s.name);
    std::vector<char*> envp, args;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return rc == ENOENT ? ERROR_FILE_NOT_FOUND
                            : (rc == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const std::string key = upper(s.name);
    processes_[pid] = Process{key, pidfd};
    if (pidfd >= 0)
        loop_.watch(pidfd, [this, pid] { reap(pid); });
    s.pid = pid;
    s.dispatcher = 0;
    s.in_handler = false;
    s.controls.clear();
    s.status.controls_accepted = 0;
    s.status.check_point = 0;
    s.status.wait_hint = initial_wait_hint_ms;
    set_state(s, SERVICE_START_PENDING);
    return ERROR_SUCCESS;
}

void Services::reap(pid_t pid)
{
    auto it = processes_.find(pid);
    if (it == processes_.end())
        return;
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0)
        return;
    const std::string key = it->second.key;
    loop_.unwatch(it->second.pidfd);
    ::close(it->second.pidfd);
    processes_.erase(it);
    int code = 0;
    if (r > 0 && WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (r > 0 && WIFSIGNALED(status))
        code = 128 + WTERMSIG(status);
    Service* s = find_runtime(key);
    if (s && s->pid == pid)
        process_ended(*s, code);
}

void Services::process_ended(Service& s, int exit_code)
{
    s.pid = 0;
    if (s.dispatcher) {
        dispatchers_.erase(s.dispatcher);
        s.dispatcher = 0;
    }
    s.dispatcher_waiting = false;
    s.in_handler = false;
    s.controls.clear();
    if (s.status.state != SERVICE_STOPPED) {
        s.status.win32_exit_code = ERROR_PROCESS_ABORTED;
        s.status.service_exit_code = static_cast<u32>(exit_code);
        set_state(s, SERVICE_STOPPED);
    }
    if (s.control_caller) {
        ConnId caller = std::exchange(s.control_caller, 0);
        loop_.complete_with(caller, ERROR_SUCCESS, proto::ControlServiceReply{current_status(s)});
    }
    if (s.start_caller)
        loop_.complete(std::exchange(s.start_caller, 0), ERROR_PROCESS_ABORTED, {});
    finish_delete(upper(s.name));
}

DWORD Services::control_service(ConnId conn, u32 handle, DWORD control,
                                proto::ServiceStatus& status)
{
    DWORD needed = 0;
    switch (control) {
    case SERVICE_CONTROL_STOP:
        needed = SERVICE_STOP;
        break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        needed = SERVICE_PAUSE_CONTINUE;
        break;
    case SERVICE_CONTROL_INTERROGATE:
        needed = SERVICE_INTERROGATE;
        break;
    default:
        if (control < 128 || control > 255)
            return ERROR_INVALID_PARAMETER;
        needed = SERVICE_USER_DEFINED_CONTROL;
    }
    const Handle* h = nullptr;
    if (DWORD e = checked(conn, handle, HandleKind::service, needed, &h))
        return e;
    Service& s = services_.at(h->key);
    status = current_status(s);
    if (s.status.state == SERVICE_STOPPED)
        return ERROR_SERVICE_NOT_ACTIVE;
    if (is_driver(s.status.type)) {
        if (control == SERVICE_CONTROL_INTERROGATE)
            return ERROR_SUCCESS;
        if (control != SERVICE_CONTROL_STOP)
            return ERROR_INVALID_SERVICE_CONTROL;
        set_state(s, SERVICE_STOPPED);
        status = current_status(s);
        finish_delete(h->key);
        return ERROR_SUCCESS;
    }
    if (!s.dispatcher || is_pending(s.status.state) || s.control_caller)
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (control == SERVICE_CONTROL_INTERROGATE)
        return ERROR_SUCCESS;
    const DWORD accepted = s.status.controls_accepted;
    if ((control == SERVICE_CONTROL_STOP && !(accepted & SERVICE_ACCEPT_STOP)) ||
        ((control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) &&
         !(accepted & SERVICE_ACCEPT_PAUSE_CONTINUE)))
        return ERROR_INVALID_SERVICE_CONTROL;
    s.controls.push_back(control);
    s.control_caller = conn;
    const std::string key = h->key;
    loop_.defer(conn, Clock::now() + control_timeout, [this, key, conn] {
        Service* svc = find_runtime(key);
        if (svc && svc->control_caller == conn)
            svc->control_caller = 0;
        loop_.complete(conn, ERROR_SERVICE_REQUEST_TIMEOUT, {});
    });
    deliver_control(s);
    return deferred;
}

void Services::deliver_control(Service& s)
{
    if (!s.dispatcher_waiting || s.in_handler)
        return;
    if (s.status.state == SERVICE_STOPPED) {
        s.dispatcher_waiting = false;
        loop_.complete_with(s.dispatcher, ERROR_SUCCESS,
                            proto::ServiceWaitControlReply{0, true});
        return;
    }
    if (s.controls.empty())
        return;
    const DWORD control = s.controls.front();
    s.controls.pop_front();
    s.dispatcher_waiting = false;
    s.in_handler = true;
    loop_.complete_with(s.dispatcher, ERROR_SUCCESS, proto::ServiceWaitControlReply{control, false});
}

DWORD Services::attach(ConnId conn, const Peer& peer, const std::string& name,
                       std::vector<std::string>& args)
{
    Service* s = valid_service_name(name) ? find_runtime(upper(name)) : nullptr;
    if (!s || s->pid == 0 || s->pid != peer.pid)
        return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    if (s->dispatcher)
        return ERROR_SERVICE_ALREADY_RUNNING;
    s->dispatcher = conn;
    dispatchers_[conn] = upper(name);
    args = s->args;
    if (s->start_caller)
        loop_.complete_with(std::exchange(s->start_caller, 0), ERROR_SUCCESS,
                            proto::StartServiceReply{});
    return ERROR_SUCCESS;
}

DWORD Services::wait_control(ConnId conn, DWORD timeout_ms)
{
    auto it = dispatchers_.find(conn);
    if (it == dispatchers_.end())
        return ERROR_INVALID_HANDLE;
    Service& s = services_.at(it->second);
    s.dispatcher_waiting = true;
    loop_.defer(conn, Clock::now() + std::chrono::milliseconds(timeout_ms), [this, key = it->second] {
        if (Service* svc = find_runtime(key))
            svc->dispatcher_waiting = false;
    });
    deliver_control(s);
    return deferred;
}

DWORD Services::control_done(ConnId conn, DWORD /*result*/)
{
    auto it = dispatchers_.find(conn);
    if (it == dispatchers_.end())
        return ERROR_INVALID_HANDLE;
    Service& s = services_.at(it->second);
    s.in_handler = false;
    if (s.control_caller) {
        ConnId caller = std::exchange(s.control_caller, 0);
        loop_.complete_with(caller, ERROR_SUCCESS, proto::ControlServiceReply{current_status(s)});
    }
    return ERROR_SUCCESS;
}

DWORD Services::set_status(const Peer& peer, const std::string& name,
                           const proto::ServiceStatus& status)
{
    Service* s = valid_service_name(name) ? find_runtime(upper(name)) : nullptr;
    if (!s || s->pid == 0 || s->pid != peer.pid)
        return ERROR_INVALID_HANDLE;
    if (status.state < SERVICE_STOPPED || status.state > SERVICE_PAUSED)
        return ERROR_INVALID_DATA;
    s->status.controls_accepted = status.controls_accepted;
    s->status.win32_exit_code = status.win32_exit_code;
    s->status.service_exit_code = status.service_exit_code;
    s->status.check_point = status.check_point;
    s->status.wait_hint = status.wait_hint;
    set_state(*s, status.state);
    if (status.state == SERVICE_STOPPED) {
        // Kept as reported: a stopped service has no controls, check point or hint.
        s->status.win32_exit_code = status.win32_exit_code;
        s->status.service_exit_code = status.service_exit_code;
        deliver_control(*s);
    }
    return ERROR_SUCCESS;
}

void Services::connection_closed(ConnId conn)
{
    if (auto c = handles_.find(conn); c != handles_.end()) {
        std::vector<std::string> touched;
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
