// The service runtime: service entries in the registry, the handles callers hold, the state of
// every service and the processes behind them, the database lock.
#pragma once

#include "hostd/loop.h"
#include "hostd/service_security.h"
#include "protocol/hostd_protocol.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hostd {

namespace proto = winhost::hostd;

class Services {
public:
    using StateObserver = std::function<void(const std::string& name, DWORD state)>;

    Services(Loop& loop, std::string self_program);
    ~Services();

    // At daemon start: drops entries marked for deletion, installs the built-in entries,
    // starts the automatic services. At stop: ends every service process.
    void start();
    void stop();

    void observe(StateObserver observer) { observers_.push_back(std::move(observer)); }
    DWORD state_of(const std::string& name) const;
    unsigned running_count() const;

    DWORD open_manager(ConnId conn, DWORD access, bool limited, proto::u32& handle);
    DWORD open_service(ConnId conn, const proto::OpenServiceRequest& request, proto::u32& handle);
    DWORD create_service(ConnId conn, const proto::CreateServiceRequest& request,
                         proto::u32& handle);
    DWORD close_handle(ConnId conn, proto::u32 handle);
    DWORD delete_service(ConnId conn, proto::u32 handle);
    DWORD query_status(ConnId conn, proto::u32 handle, proto::ServiceStatus& status);
    // An own-process service answers later (deferred): once its process has connected its
    // control dispatcher; ERROR_PROCESS_ABORTED when the process ends first,
    // ERROR_SERVICE_REQUEST_TIMEOUT (and the process is killed) when it does not connect in 30 s.
    DWORD start_service(ConnId conn, proto::u32 handle, const std::vector<std::string>& args);
    // May answer later (deferred), once the service's handler has run.
    DWORD control_service(ConnId conn, proto::u32 handle, DWORD control,
                          proto::ServiceStatus& status);
    DWORD query_config(ConnId conn, proto::u32 handle, proto::ServiceConfig& config);
    DWORD lock_database(ConnId conn, proto::u32 manager, proto::u32& lock);
    DWORD unlock_database(ConnId conn, proto::u32 lock);
    DWORD query_lock_status(ConnId conn, proto::u32 manager, proto::QueryLockStatusReply& reply);
    DWORD query_security(ConnId conn, proto::u32 handle, std::vector<proto::AccessEntry>& dacl);
    DWORD set_security(ConnId conn, proto::u32 handle,
                       const std::vector<proto::AccessEntry>& dacl);
    DWORD enum_services(ConnId conn, proto::u32 manager, std::vector<proto::ServiceEntry>& out);

    // The service process's side.
    DWORD attach(ConnId conn, const Peer& peer, const std::string& name,
                 std::vector<std::string>& args);
    DWORD wait_control(ConnId conn, DWORD timeout_ms);
    DWORD control_done(ConnId conn, DWORD result);
    DWORD set_status(const Peer& peer, const std::string& name, const proto::ServiceStatus& s);

    void connection_closed(ConnId conn);

private:
    enum class HandleKind { manager, service, lock };
    struct Handle {
        HandleKind kind;
        std::string key;  // upper-case service name
        DWORD access = 0;
    };
    struct Service {
        std::string name;
        proto::ServiceStatus status;
        pid_t pid = 0;
        ConnId dispatcher = 0;
        bool dispatcher_waiting = false;
        bool in_handler = false;
        std::deque<DWORD> controls;
        ConnId control_caller = 0;
        ConnId start_caller = 0;  // a StartService waiting for the dispatcher to connect
        std::vector<std::string> args;
        bool marked_for_delete = false;
        unsigned open_handles = 0;
    };
    struct Process {
        std::string key;
        int pidfd = -1;
    };
    struct DatabaseLock {
        ConnId conn = 0;
        proto::u32 id = 0;
        Clock::time_point since;
        std::string owner;
    };

    const Handle* find_handle(ConnId conn, proto::u32 handle, HandleKind kind) const;
    DWORD checked(ConnId conn, proto::u32 handle, HandleKind kind, DWORD access,
                  const Handle** out) const;
    proto::u32 add_handle(ConnId conn, Handle handle);
    Service& runtime(const std::string& name);
    Service* find_runtime(const std::string& key);
    void set_state(Service& s, DWORD state);
    DWORD spawn(Service& s, const proto::ServiceConfig& config);
    void reap(pid_t pid);
    void process_ended(Service& s, int exit_code);
    void deliver_control(Service& s);
    void finish_delete(const std::string& key);
    void install_builtin();
    proto::ServiceStatus current_status(const Service& s) const;

    Loop& loop_;
    std::string self_program_;
    std::map<std::string, Service> services_;  // by upper-case name
    std::map<ConnId, std::map<proto::u32, Handle>> handles_;
    std::map<ConnId, std::string> dispatchers_;  // dispatcher connection -> service key
    std::map<pid_t, Process> processes_;
    std::optional<DatabaseLock> lock_;
    proto::u32 next_handle_ = 1;
    std::vector<StateObserver> observers_;
};

}  // namespace hostd
