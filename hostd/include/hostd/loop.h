// What the daemon's subsystems get from the event loop: deferred answers, descriptors to watch,
// and shutdown.
#pragma once

#include "protocol/hostd_protocol.h"
#include "winhost/types.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace hostd {

using winhost::DWORD;
using ConnId = std::uint64_t;
using Clock = std::chrono::steady_clock;

// A handler that answers later returns this instead of an error code.
constexpr DWORD deferred = 0xFFFFFFFF;

// The process at the other end of a connection, as the kernel reports it.
struct Peer {
    pid_t pid = 0;
    uid_t uid = 0;
};

class Loop {
public:
    virtual ~Loop() = default;

    // Answers the request that `conn` is waiting on; ignored when it waits on none (or is gone).
    virtual void complete(ConnId conn, DWORD status, winhost::hostd::Bytes body) = 0;
    template <class Reply> void complete_with(ConnId conn, DWORD status, const Reply& reply)
    {
        complete(conn, status, status == 0 ? winhost::hostd::encode(reply)
                                           : winhost::hostd::Bytes{});
    }

    // The request `conn` waits on gets on_timeout called at the deadline unless completed
    // before; when on_timeout does not complete it, it is answered WAIT_TIMEOUT.
    virtual void defer(ConnId conn, Clock::time_point deadline,
                       std::function<void()> on_timeout) = 0;

    // Calls on_readable whenever fd is readable, until unwatch.
    virtual void watch(int fd, std::function<void()> on_readable) = 0;
    virtual void unwatch(int fd) = 0;

    virtual void request_shutdown() = 0;
    virtual std::size_t connection_count() const = 0;
};

}  // namespace hostd
