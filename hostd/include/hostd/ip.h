// The IP side of the machine: one interface per running adapter (and the wired cards of the
// scenario), an address by DHCP some time after the link comes up (169.254.x.x when the network
// has no DHCP server), the adapter and interface lists, release and renew, and ICMP echo answers
// from the scenario. Nothing here touches a real network.
#pragma once

#include "hostd/loop.h"
#include "hostd/scenario.h"
#include "hostd/timers.h"
#include "protocol/hostd_protocol.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hostd {

// IcmpSendEcho statuses.
constexpr winhost::DWORD IP_SUCCESS = 0;
constexpr winhost::DWORD IP_DEST_NET_UNREACHABLE = 11002;
constexpr winhost::DWORD IP_DEST_HOST_UNREACHABLE = 11003;
constexpr winhost::DWORD IP_REQ_TIMED_OUT = 11010;

class IpStack {
public:
    // Traffic an echo caused on a wireless interface (bytes sent, bytes received).
    using TrafficObserver =
        std::function<void(const std::string& id, unsigned tx_bytes, unsigned rx_bytes)>;

    IpStack(Loop& loop, Timers& timers);

    void set_wired(const std::vector<WiredAdapter>& wired);
    void on_traffic(TrafficObserver observer) { traffic_ = std::move(observer); }
    void on_change(std::function<void(const std::string& id)> observer)
    {
        changed_ = std::move(observer);
    }

    // A running adapter (id: its NetCfgInstanceId) and its place in the list.
    void add_interface(const std::string& id, const std::string& description, const Mac& mac,
                       winhost::DWORD index);
    void remove_interface(const std::string& id);
    void link_up(const std::string& id, const IpPlan& plan, unsigned dhcp_ms);
    void link_down(const std::string& id);
    // The interface's address, "0.0.0.0" when it has none.
    std::string address_of(const std::string& id) const;

    std::vector<winhost::hostd::IpAdapter> adapters() const;
    winhost::DWORD release(winhost::DWORD index);
    // May answer later (deferred).
    winhost::DWORD renew(ConnId conn, winhost::DWORD index);
    winhost::DWORD echo(ConnId conn, const winhost::hostd::IcmpEchoRequest& request,
                        winhost::hostd::IcmpEchoReply& reply);
    void connection_closed(ConnId conn);

private:
    enum class State { none, dhcp, leased, autoconfig, released };
    struct Interface {
        std::string id;
        std::string description;
        Mac mac{};
        winhost::DWORD index = 0;
        bool linked = false;
        IpPlan plan;
        State state = State::none;
        std::uint32_t address = 0, mask = 0, gateway = 0, server = 0;
        std::uint64_t obtained = 0, expires = 0;
        Timers::Id dhcp_timer = 0;
        std::vector<ConnId> renewers;
    };

    Interface* by_index(winhost::DWORD index);
    void start_dhcp(Interface& i, unsigned dhcp_ms);
    void finish_dhcp(Interface& i);
    void clear_address(Interface& i, State next);
    void answer_renewers(Interface& i, winhost::DWORD status);
    void changed(const Interface& i);

    Loop& loop_;
    Timers& timers_;
    std::vector<WiredAdapter> wired_;
    std::map<std::string, Interface> interfaces_;  // by id
    unsigned dhcp_ms_ = 0;
    TrafficObserver traffic_;
    std::function<void(const std::string&)> changed_;
};

}  // namespace hostd
