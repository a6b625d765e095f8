// The connection from a program to orbx-hostd, the simulated machine of the current host root.
//
// The daemon listens on <host root>/run/hostd.sock (run/ is private to the user, and both sides
// check that the peer runs as the same user). When nobody answers there, the client starts the
// daemon, at most one per host root: starters serialise on run/hostd.start, the daemon itself
// holds run/hostd.pid locked for its whole life.
//
// The daemon program is found as: $ORBX_HOSTD when set; else "orbx-hostd" beside the running
// executable; else "orbx-hostd" in an absolute folder of $PATH (winhost::find_on_path).
//
// Failures are Windows error codes:
//   ERROR_PIPE_NOT_CONNECTED  the daemon could not be reached or started, or it went away during
//                             the call (it died); the next call connects afresh and so starts a
//                             new daemon
//   ERROR_TIMEOUT             the daemon did not answer in time (the connection is dropped)
//   ERROR_NOT_SUPPORTED       the daemon speaks another protocol version
//   ERROR_ACCESS_DENIED       the socket belongs to another user
//   ERROR_INVALID_DATA        a malformed answer (the connection is dropped)
#pragma once

#include "winhost/error.h"
#include "protocol/hostd_protocol.h"
#include "winhost/types.h"

#include <cstdint>
#include <filesystem>

namespace winhost::hostd {

constexpr DWORD default_timeout_ms = 10000;
// Extra time allowed past a request's own wait (long polls) before the client gives up.
constexpr DWORD wait_margin_ms = 5000;

std::filesystem::path run_dir();      // <host root>/run, created private
std::filesystem::path socket_path();  // <host root>/run/hostd.sock

// Starts the daemon of the current host root unless it runs already; ERROR_SUCCESS when one
// answers afterwards.
DWORD ensure_daemon();

// One connection to the daemon. Not shared between threads; see shared_call for that.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects (starting the daemon when start_daemon is set and nobody answers) and greets. A
    // daemon that was going away when reached is left for the one that follows it.
    DWORD open(bool start_daemon = true);
    void close();
    bool is_open() const { return fd_ >= 0; }
    // The last call failed before a byte of it reached the daemon (it had closed the
    // connection already), so it can be retried on a new connection.
    bool unsent() const { return unsent_; }
    // Drops the connection without telling the daemon anything (a forked child's copy).
    void abandon();
    DWORD daemon_pid() const { return daemon_pid_; }
    // Whether the daemon has closed this idle connection: it stopped, died or restarted. The
    // daemon never speaks unasked, so anything to read on an idle connection is its end.
    bool daemon_gone() const;

    // One request and its reply. Returns the transport error or the daemon's answer code; the
    // reply is filled when the answer carries one.
    template <class Req>
    DWORD call(const Req& request, typename RequestTraits<Req>::Reply& reply,
               DWORD timeout_ms = default_timeout_ms)
    {
        Bytes body;
        DWORD status = 0;
        if (DWORD e = call_raw(static_cast<std::uint16_t>(RequestTraits<Req>::code),
                               encode(request), body, status, timeout_ms))
            return e;
        if (!body.empty() && !decode(body, reply)) {
            close();
            return ERROR_INVALID_DATA;
        }
        return status;
    }

    // The same with encoded bodies.
    DWORD call_raw(std::uint16_t code, const Bytes& request, Bytes& reply, DWORD& status,
                   DWORD timeout_ms);

private:
    // reached: a daemon took the connection (whether or not it then answered).
    DWORD open_once(bool start_daemon, bool& reached);

    int fd_ = -1;
    DWORD daemon_pid_ = 0;
    DWORD timeout_ms_ = 0;  // the socket's current wait limit
    bool unsent_ = false;
};

// The process's own connection, shared by its threads (one request at a time). `epoch` names
// the connection: it changes whenever the connection is made anew (after the daemon died, or in
// a forked child). With required_epoch nonzero the call fails with ERROR_INVALID_HANDLE when the
// connection is not that one any more, since handles the old daemon gave out mean nothing now.
class SharedConnection {
public:
    static SharedConnection& instance();

    template <class Req>
    DWORD call(const Req& request, typename RequestTraits<Req>::Reply& reply,
               std::uint64_t required_epoch = 0, std::uint64_t* epoch = nullptr,
               DWORD timeout_ms = default_timeout_ms)
    {
        Bytes body = encode(request);
        Bytes answer;
        DWORD status = 0;
        if (DWORD e = exchange(static_cast<std::uint16_t>(RequestTraits<Req>::code), body, answer,
                               status, required_epoch, epoch, timeout_ms))
            return e;
        if (!answer.empty() && !decode(answer, reply))
            return ERROR_INVALID_DATA;
        return status;
    }

    // The epoch of the connection as it is now, without connecting; 0 when there is none.
    std::uint64_t current_epoch();

private:
    DWORD exchange(std::uint16_t code, const Bytes& request, Bytes& reply, DWORD& status,
                   std::uint64_t required_epoch, std::uint64_t* epoch, DWORD timeout_ms);
};

}  // namespace winhost::hostd
