// One-shot timers on the daemon's event loop, on the loop's clock: behind one timerfd the loop
// watches, and run as well whenever a hand-moved clock jumps.
#pragma once

#include "hostd/loop.h"

#include <cstdint>
#include <functional>
#include <map>

namespace hostd {

class Timers {
public:
    using Id = std::uint64_t;

    explicit Timers(Loop& loop);
    ~Timers();
    Timers(const Timers&) = delete;
    Timers& operator=(const Timers&) = delete;

    // Runs `callback` once at `when` (or as soon as the loop runs, when that has passed).
    Id at(Clock::time_point when, std::function<void()> callback);
    Id after(std::chrono::milliseconds delay, std::function<void()> callback)
    {
        return at(clock_.now() + delay, std::move(callback));
    }
    Clock::time_point now() const { return clock_.now(); }
    // Drops a timer that has not run; ignores ids that ran or were cancelled. 0 is never an id.
    void cancel(Id id);

    // Runs the timers that are due (the loop calls this when the timerfd fires).
    void run_due();

private:
    void arm();

    Loop& loop_;
    MachineClock& clock_;
    MachineClock::Subscription jumps_ = 0;
    int fd_ = -1;
    Id next_ = 1;
    std::multimap<Clock::time_point, Id> order_;
    std::map<Id, std::pair<Clock::time_point, std::function<void()>>> timers_;
};

}  // namespace hostd
