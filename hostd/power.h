// Power events: programs register a connection as a listener; suspend broadcasts the suspend
// query and then the suspend, resume broadcasts the resume, each to every listener's queue.
#pragma once

#include "hostd/loop.h"

#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace hostd {

class Power {
public:
    // Told of every broadcast event (PBT_*), before the listeners get it.
    using Observer = std::function<void(DWORD event)>;

    explicit Power(Loop& loop) : loop_(loop) {}

    void observe(Observer observer) { observers_.push_back(std::move(observer)); }
    bool suspended() const { return suspended_; }
    std::size_t listener_count() const { return listeners_.size(); }

    DWORD add_listener(ConnId conn);
    // May answer later (deferred).
    DWORD wait(ConnId conn, DWORD timeout_ms, DWORD& event);
    // ERROR_INVALID_FUNCTION when the machine is already in the asked state.
    DWORD broadcast(bool suspend, DWORD& listeners);
    void connection_closed(ConnId conn);

private:
    struct Listener {
        std::deque<DWORD> events;
        bool waiting = false;
    };

    void send(DWORD event);

    Loop& loop_;
    std::map<ConnId, Listener> listeners_;
    std::vector<Observer> observers_;
    bool suspended_ = false;
};

}  // namespace hostd
