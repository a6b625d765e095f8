/*
 * Keeps a listener per connection and fans power events out to them. send tells every observer
 * first. It then completes each listener blocked in wait directly through the loop, and queues the
 * event for the others, up to a bound. wait drains a listener's queue before it blocks, and
 * connection_closed forgets the listener along with its queue.
 */
#include "power.h"

#include "winhost/error.h"
#include "protocol/hostd_protocol.h"
#include "winhost/power.h"

namespace hostd {

using namespace winhost;

namespace {
// Once 64 events are queued, a listener's further events are dropped.
constexpr std::size_t max_queued = 64;
}

DWORD Power::add_listener(ConnId conn)
{
    // Registering a connection again keeps its existing queue.
    listeners_.try_emplace(conn);
    return ERROR_SUCCESS;
}

DWORD Power::wait(ConnId conn, DWORD timeout_ms, DWORD& event)
{
    auto it = listeners_.find(conn);
    if (it == listeners_.end())
        return ERROR_INVALID_HANDLE;
    Listener& l = it->second;
    if (!l.events.empty()) {
        event = l.events.front();
        l.events.pop_front();
        return ERROR_SUCCESS;
    }
    // A zero timeout only polls and never defers.
    if (timeout_ms == 0)
        return WAIT_TIMEOUT;
    l.waiting = true;
    // On timeout the callback only clears the flag, so a later send queues its event instead of
    // completing this wait.
    loop_.defer(conn, loop_.now() + std::chrono::milliseconds(timeout_ms), [this, conn] {
        if (auto found = listeners_.find(conn); found != listeners_.end())
            found->second.waiting = false;
    });
    return deferred;
}

void Power::send(DWORD event)
{
    for (auto& observer : observers_)
        observer(event);
    for (auto& [conn, l] : listeners_) {
        if (l.waiting) {
            l.waiting = false;
            loop_.complete_with(conn, ERROR_SUCCESS, winhost::hostd::PowerWaitReply{event});
            continue;
        }
        if (l.events.size() < max_queued)
            l.events.push_back(event);
    }
}

DWORD Power::broadcast(bool suspend, DWORD& listeners)
{
    if (suspend == suspended_)
        return ERROR_INVALID_FUNCTION;
    // The count is taken before sending, and a repeated request for the current state sends
    // nothing.
    listeners = static_cast<DWORD>(listeners_.size());
    if (suspend) {
        // Suspend sends the query and then the suspend, in that order, to each listener.
        send(PBT_APMQUERYSUSPEND);
        send(PBT_APMSUSPEND);
    } else {
        send(PBT_APMRESUMESUSPEND);
    }
    suspended_ = suspend;
    return ERROR_SUCCESS;
}

void Power::connection_closed(ConnId conn)
{
    listeners_.erase(conn);
}

}  // namespace hostd
