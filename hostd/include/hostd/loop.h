// What the daemon's subsystems get from the event loop: the machine's clock, deferred answers,
// descriptors to watch, and shutdown.
#pragma once

#include "protocol/hostd_protocol.h"
#include "winhost/types.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace hostd {

using winhost::DWORD;
using ConnId = std::uint64_t;
// The kind of time the machine keeps (monotonic). Read it through MachineClock, never
// Clock::now(), so that a test can move it.
using Clock = std::chrono::steady_clock;

// The machine's time. The daemon runs on the monotonic clock; a test of a subsystem gives it a
// ManualClock and advances that instead of waiting.
class MachineClock {
public:
    using Subscription = std::uint64_t;

    virtual ~MachineClock() = default;
    virtual Clock::time_point now() const = 0;
    // `jumped` is called each time the clock is moved by hand (never, for the real clock), so
    // that what fell due meanwhile runs. 0 is never a subscription.
    virtual Subscription on_jump(std::function<void()> jumped) = 0;
    virtual void cancel_jump(Subscription subscription) = 0;
};

class SteadyClock final : public MachineClock {
public:
    Clock::time_point now() const override { return Clock::now(); }
    Subscription on_jump(std::function<void()>) override { return 0; }
    void cancel_jump(Subscription) override {}
};

// A clock that stands still until advanced. Single-threaded, as the loop is.
class ManualClock final : public MachineClock {
public:
    Clock::time_point now() const override { return now_; }
    Subscription on_jump(std::function<void()> jumped) override
    {
        listeners_.emplace(next_, std::move(jumped));
        return next_++;
    }
    void cancel_jump(Subscription subscription) override { listeners_.erase(subscription); }

    void advance(Clock::duration by)
    {
        now_ += by;
        // A listener may subscribe or cancel while it runs.
        std::vector<Subscription> ids;
        for (auto& [id, fn] : listeners_)
            ids.push_back(id);
        for (Subscription id : ids)
            if (auto it = listeners_.find(id); it != listeners_.end()) {
                auto fn = it->second;
                fn();
            }
    }

private:
    Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
    std::map<Subscription, std::function<void()>> listeners_;
    Subscription next_ = 1;
};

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

    // The machine's time, for deadlines, timers and the radio.
    virtual MachineClock& clock() = 0;
    Clock::time_point now() { return clock().now(); }
};

}  // namespace hostd
