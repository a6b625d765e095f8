/*
 * Runs callbacks at points of the loop's clock through a single timerfd. timers_ maps each id to
 * its time and callback, and order_ holds the same (time, id) pairs sorted by time. Every change
 * ends in arm(), which sets the timerfd to the earliest entry. The loop calls run_due() when the
 * fd turns readable and the clock calls it after a jump, so due timers still run on a clock jump
 * when the fd could not be created.
 */
#include "hostd/timers.h"

#include <sys/timerfd.h>
#include <unistd.h>


namespace hostd {

Timers::Timers(Loop& loop) : loop_(loop), clock_(loop.clock())
{
    fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ >= 0)
        loop_.watch(fd_, [this] { run_due(); });
    // A jump can make entries due at once or move the earliest one, so the same run_due pass also
    // rearms the fd.
    jumps_ = clock_.on_jump([this] { run_due(); });
}

Timers::~Timers()
{
    // The jump hook and the fd watch both call into this object, so both are dropped before the fd
    // is closed.
    clock_.cancel_jump(jumps_);
    if (fd_ >= 0) {
        loop_.unwatch(fd_);
        ::close(fd_);
    }
}

Timers::Id Timers::at(Clock::time_point when, std::function<void()> callback)
{
    const Id id = next_++;
    timers_.emplace(id, std::make_pair(when, std::move(callback)));
    order_.emplace(when, id);
    arm();
    return id;
}

void Timers::cancel(Id id)
{
    auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    // Several timers can share one time, so only the pair carrying this id is removed.
    auto [first, last] = order_.equal_range(it->second.first);
    for (auto o = first; o != last; ++o) {
        if (o->second == id) {
            order_.erase(o);
            break;
        }
    }
    timers_.erase(it);
    arm();
}

void Timers::run_due()
{
    std::uint64_t expirations = 0;
    // The non-blocking fd is drained until read fails, so a level-triggered watch does not fire
    // again for expirations already seen.
    while (fd_ >= 0 && ::read(fd_, &expirations, sizeof expirations) > 0) {
    }
    // One at a time: a callback may add timers or cancel ones that are due as well.
    const auto now = clock_.now();
    // now is read once, yet order_ is rechecked on each pass, so a callback that adds a timer at
    // or before now has it run in this same pass.
    while (!order_.empty() && order_.begin()->first <= now) {
        const Id id = order_.begin()->second;
        order_.erase(order_.begin());
        auto it = timers_.find(id);
        if (it == timers_.end())
            continue;
        // The timer is moved out and erased before the call, so a callback that cancels its own id
        // finds nothing to cancel.
        auto callback = std::move(it->second.second);
        timers_.erase(it);
        callback();
    }
    arm();
}

void Timers::arm()
{
    if (fd_ < 0)
        return;
    itimerspec spec{};
    if (!order_.empty()) {
        auto wait = order_.begin()->first - clock_.now();
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        if (ns < 1)
            ns = 1;  // 0 would disarm
        // A wait of 1.5 s gives 1500000000 ns, split into 1 s and 500000000 ns, relative because
        // the flags are 0. An empty order_ leaves spec zeroed, which disarms.
        spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    ::timerfd_settime(fd_, 0, &spec, nullptr);
}

}  // namespace hostd
