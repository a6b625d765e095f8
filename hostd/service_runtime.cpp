// The run-time half of the service manager: starting services, their processes, controls and
// the control dispatchers of the service processes.
#include "hostd/services.h"

#include "image_path.h"
#include "reg.h"
#include "service_entry.h"
#include "winhost/error.h"
#include "winhost/service.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

// The daemon's own environment, copied into each spawned service process.
extern char** environ;

namespace hostd {

using namespace winhost;
using proto::u32;

namespace {

// Wait hint reported while a freshly spawned process has not yet sent a status of its own.
constexpr DWORD initial_wait_hint_ms = 2000;
// A deferred StartService or ControlService caller gets ERROR_SERVICE_REQUEST_TIMEOUT once these
// elapse.
constexpr auto control_timeout = std::chrono::seconds(30);
constexpr auto dispatcher_timeout = std::chrono::seconds(30);

bool is_pending(DWORD state)
{
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
}

// Takes the last path component after either separator, upper-cased; for example
// C:\Windows\system32\svchost.exe gives SVCHOST.EXE.
std::string file_name_upper(std::string_view path)
{
    auto slash = path.find_last_of("\\/");
    return upper(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Checks the handle, the database lock, the delete mark, the state and the stored config. A driver
// is then marked running at once; otherwise the process is spawned and the answer deferred. The
// deferred answer is completed by attach when the process connects its dispatcher, by
// process_ended when the process dies first, or by the timeout below.
DWORD Services::start_service(ConnId conn, u32 handle, const std::vector<std::string>& args)
{
    const Handle* h = nullptr;
    if (DWORD e = checked(conn, handle, HandleKind::service, SERVICE_START, &h))
        return e;
    // The database lock blocks starts only from connections other than its holder.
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
    // The argument vector begins with the service name, followed by the caller's arguments.
    s.status.type = config->type;
    s.args = {s.name};
    s.args.insert(s.args.end(), args.begin(), args.end());
    s.status.win32_exit_code = 0;
    s.status.service_exit_code = 0;
    // Drivers get no process: if the image file is present, the service becomes running with stop
    // as its one accepted control.
    if (is_driver_type(config->type)) {
        if (!image_file_present(config->binary_path))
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
    // Captures the pid so the timeout kills only the process this start spawned; a start that has
    // already been answered is left alone.
    loop_.defer(conn, loop_.now() + dispatcher_timeout, [this, key, conn, pid] {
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

// Turns ImagePath into an argument vector, maps the program to a native path, and launches it with
// stdin on /dev/null, an empty signal mask and SIGPIPE reset to its default. On success it records
// the pid, watches the pidfd for the process's exit, resets the per-run dispatcher state and moves
// the service to START_PENDING.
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
    // Any inherited ORBX_SERVICE_NAME is dropped, so the child sees exactly one, naming this
    // service; 18 is the length of that prefix.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "ORBX_SERVICE_NAME=", 18) != 0)
            env_text.emplace_back(*e);
    env_text.push_back("ORBX_SERVICE_NAME=" + s.name);
    std::vector<char*> envp, args;
    // These pointers point into env_text and argv, which must stay alive until posix_spawn
    // returns.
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
    // posix_spawn reports errors through its return value; ENOENT and EACCES map to their own
    // codes, and every other error maps to ERROR_PATH_NOT_FOUND.
    if (rc != 0)
        return rc == ENOENT ? ERROR_FILE_NOT_FOUND
                            : (rc == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    // When pidfd_open fails it returns -1; the process is still recorded, but no watch is set for
    // it.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const std::string key = upper(s.name);
    // Keyed by pid so reap can find the service again by the upper-cased name that services_ uses.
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

// Runs when the pidfd becomes readable. WNOHANG makes a child that has not yet ended (r == 0) a
// no-op, and the watch stays. Exit codes follow the shell convention: a normal exit gives its
// status, death by signal 9 gives 137, and a waitpid error gives 0.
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
    // The pid check skips a service that has already moved on to a newer process.
    if (s && s->pid == pid)
        process_ended(*s, code);
}

// Clears all dispatcher state and records ERROR_PROCESS_ABORTED with the process's code, unless
// the service had already reported STOPPED. It then answers any pending ControlService or
// StartService caller before finishing a pending deletion.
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
    // Maps each control to the access right the handle must carry; codes 128 through 255 are
    // user-defined, and anything else is rejected before the handle is checked.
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
    // Status is filled before any early return, so refusals also hand back the current state.
    status = current_status(s);
    if (s.status.state == SERVICE_STOPPED)
        return ERROR_SERVICE_NOT_ACTIVE;
    if (is_driver_type(s.status.type)) {
        if (control == SERVICE_CONTROL_INTERROGATE)
            return ERROR_SUCCESS;
        if (control != SERVICE_CONTROL_STOP)
            return ERROR_INVALID_SERVICE_CONTROL;
        // A driver stops at once, since there is no process to ask.
        set_state(s, SERVICE_STOPPED);
        status = current_status(s);
        finish_delete(h->key);
        return ERROR_SUCCESS;
    }
    // Only one control may be outstanding per service, and none is accepted while the service is
    // starting or stopping or before its dispatcher attaches.
    if (!s.dispatcher || is_pending(s.status.state) || s.control_caller)
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    // Interrogate is answered from the stored status without involving the service process.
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
    // The caller slot is cleared only if this connection still holds it, so a control from another
    // connection is not disturbed.
    loop_.defer(conn, loop_.now() + control_timeout, [this, key, conn] {
        Service* svc = find_runtime(key);
        if (svc && svc->control_caller == conn)
            svc->control_caller = 0;
        loop_.complete(conn, ERROR_SERVICE_REQUEST_TIMEOUT, {});
    });
    // Hands the control over at once if the dispatcher is already waiting; otherwise it stays
    // queued for the next wait_control.
    deliver_control(s);
    return deferred;
}

// Answers a waiting dispatcher one control at a time. A stopped service gets the end-of-service
// reply; otherwise the oldest queued control goes out, and in_handler holds back further delivery
// until control_done.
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
    // Only the process spawned for this service, matched by the peer's pid, may attach, and only
    // once per run.
    Service* s = valid_service_name(name) ? find_runtime(upper(name)) : nullptr;
    if (!s || s->pid == 0 || s->pid != peer.pid)
        return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    if (s->dispatcher)
        return ERROR_SERVICE_ALREADY_RUNNING;
    s->dispatcher = conn;
    dispatchers_[conn] = upper(name);
    // The dispatcher receives the arguments recorded by start_service, service name first.
    args = s->args;
    // Attaching is what completes a deferred StartService with success.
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
    // The timeout only clears the waiting flag; the key is captured by value for when it fires.
    loop_.defer(conn, loop_.now() + std::chrono::milliseconds(timeout_ms), [this, key = it->second] {
        if (Service* svc = find_runtime(key))
            svc->dispatcher_waiting = false;
    });
    deliver_control(s);
    return deferred;
}

// The handler's own result is not used; the ControlService caller receives the status as last
// reported through set_status.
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
    // The state must lie in the numeric range from SERVICE_STOPPED to SERVICE_PAUSED.
    if (status.state < SERVICE_STOPPED || status.state > SERVICE_PAUSED)
        return ERROR_INVALID_DATA;
    s->status.controls_accepted = status.controls_accepted;
    s->status.win32_exit_code = status.win32_exit_code;
    s->status.service_exit_code = status.service_exit_code;
    s->status.check_point = status.check_point;
    s->status.wait_hint = status.wait_hint;
    set_state(*s, status.state);
    // Reporting STOPPED also answers a waiting dispatcher with the end-of-service reply.
    if (status.state == SERVICE_STOPPED) {
        // Kept as reported: a stopped service has no controls, check point or hint.
        s->status.win32_exit_code = status.win32_exit_code;
        s->status.service_exit_code = status.service_exit_code;
        deliver_control(*s);
    }
    return ERROR_SUCCESS;
}

}  // namespace hostd
