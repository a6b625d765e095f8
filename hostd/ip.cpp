/*
 * Gives each adapter interface an IPv4 address, answers DHCP renew and release calls and answers
 * pings to simulated hosts. link_up starts a DHCP timer, and finish_dhcp then either leases an
 * address from the network's IpPlan or picks an automatic private one. Renew callers wait in an
 * interface's renewers list until DHCP finishes, the link drops or the interface goes away. Wired
 * adapters come from the scenario and never change; only wireless interfaces get leases. Every
 * address change goes through the changed_ callback, and echo traffic through traffic_.
 */
#include "hostd/ip.h"

#include "winhost/error.h"

#include <ctime>

namespace hostd {

using namespace winhost;
namespace proto = winhost::hostd;

namespace {

constexpr std::uint32_t autoconfig_net = (169u << 24) | (254u << 16);
constexpr std::uint32_t autoconfig_mask = 0xFFFF0000;
// Eight hours (28800 s), added to the wall-clock time the lease was obtained.
constexpr std::uint64_t lease_seconds = 8 * 3600;
constexpr unsigned gateway_rtt_ms = 2;
constexpr unsigned internet_rtt_ms = 24;

// A host number in the network, chosen from the MAC address so that each adapter keeps its own.
std::uint32_t host_address(const IpPlan& plan, const Mac& mac)
{
    const std::uint32_t hosts = ~plan.mask;  // highest host number is the broadcast
    const std::uint32_t seed = static_cast<std::uint32_t>(mac[3]) << 16 | mac[4] << 8 | mac[5];
    // Networks wider than 300 hosts keep to hosts 100..199; smaller ones use 2..hosts-1, avoiding
    // the network and broadcast numbers.
    std::uint32_t host = hosts > 300 ? 100 + seed % 100 : 2 + seed % (hosts - 2);
    // A host that would land on the gateway moves up by one, or wraps to 2 at the top of the
    // range.
    if ((plan.network | host) == plan.gateway)
        host = host + 1 < hosts ? host + 1 : 2;
    return plan.network | host;
}

std::uint32_t autoconfig_address(const Mac& mac)
{
    // The third byte stays in 1..254 and the fourth avoids 0 and 255. A MAC ending 10:20 gives
    // 169.254.17.32.
    const std::uint32_t third = 1 + mac[4] % 254;
    const std::uint32_t fourth = mac[5] == 0 || mac[5] == 255 ? 1 : mac[5];
    return autoconfig_net | third << 8 | fourth;
}

bool in_net(std::uint32_t address, std::uint32_t network_address, std::uint32_t mask)
{
    // A mask of 0, as on an interface whose address was cleared, never matches.
    return mask != 0 && (address & mask) == (network_address & mask);
}

}  // namespace

IpStack::IpStack(Loop& loop, Timers& timers) : loop_(loop), timers_(timers) {}

void IpStack::set_wired(const std::vector<WiredAdapter>& wired)
{
    wired_ = wired;
}

void IpStack::changed(const Interface& i)
{
    if (changed_)
        changed_(i.id);
}

void IpStack::add_interface(const std::string& id, const std::string& description, const Mac& mac,
                            DWORD index)
{
    Interface i;
    i.id = id;
    i.description = description;
    i.mac = mac;
    i.index = index;
    interfaces_[id] = std::move(i);
}

void IpStack::remove_interface(const std::string& id)
{
    auto it = interfaces_.find(id);
    if (it == interfaces_.end())
        return;
    // The pending DHCP timer is cancelled and waiting renewers get an answer before the erase;
    // otherwise they would never be completed.
    timers_.cancel(it->second.dhcp_timer);
    answer_renewers(it->second, ERROR_DEVICE_NOT_CONNECTED);
    interfaces_.erase(it);
}

void IpStack::link_up(const std::string& id, const IpPlan& plan, unsigned dhcp_ms)
{
    auto it = interfaces_.find(id);
    if (it == interfaces_.end())
        return;
    Interface& i = it->second;
    i.linked = true;
    // The plan is stored before DHCP starts because finish_dhcp reads it when the timer fires.
    i.plan = plan;
    start_dhcp(i, dhcp_ms);
}

void IpStack::link_down(const std::string& id)
{
    auto it = interfaces_.find(id);
    if (it == interfaces_.end())
        return;
    Interface& i = it->second;
    i.linked = false;
    clear_address(i, State::none);
    // Renew callers waiting on this interface fail, since no lease can come without a link.
    answer_renewers(i, ERROR_DEVICE_NOT_CONNECTED);
}

void IpStack::start_dhcp(Interface& i, unsigned dhcp_ms)
{
    // One delay for the whole stack: renew reuses whatever delay the last link_up gave.
    dhcp_ms_ = dhcp_ms;
    timers_.cancel(i.dhcp_timer);
    clear_address(i, State::dhcp);
    // The timer captures the id, not the Interface, and looks it up again, so it does nothing once
    // the interface has been removed.
    const std::string id = i.id;
    i.dhcp_timer = timers_.after(std::chrono::milliseconds(dhcp_ms), [this, id] {
        auto it = interfaces_.find(id);
        if (it == interfaces_.end())
            return;
        // The id is cleared before finish_dhcp so that later cancels of this interface's timer do
        // not name a timer that has already run.
        it->second.dhcp_timer = 0;
        finish_dhcp(it->second);
    });
}

void IpStack::finish_dhcp(Interface& i)
{
    if (i.plan.dhcp) {
        i.state = State::leased;
        i.address = host_address(i.plan, i.mac);
        i.mask = i.plan.mask;
        i.gateway = i.plan.gateway;
        i.server = i.plan.gateway ? i.plan.gateway : i.plan.network | 1;
        // Lease times use the wall clock, not the loop's clock.
        i.obtained = static_cast<std::uint64_t>(std::time(nullptr));
        i.expires = i.obtained + lease_seconds;
        answer_renewers(i, ERROR_SUCCESS);
    } else {
        // Nobody answered: an automatic private address, as Windows picks one.
        i.state = State::autoconfig;
        i.address = autoconfig_address(i.mac);
        i.mask = autoconfig_mask;
        i.gateway = 0;
        i.server = 0;
        // Renewers learn that no server answered, though the interface did get an address.
        answer_renewers(i, ERROR_TIMEOUT);
    }
    changed(i);
}

void IpStack::clear_address(Interface& i, State next)
{
    i.state = next;
    i.address = i.mask = i.gateway = i.server = 0;
    i.obtained = i.expires = 0;
    changed(i);
}

void IpStack::answer_renewers(Interface& i, DWORD status)
{
    // Each waiting renew gets the status with an empty reply, and the list is emptied so no caller
    // is answered twice.
    for (ConnId conn : i.renewers)
        loop_.complete_with(conn, status, proto::IpRenewReply{});
    i.renewers.clear();
}

std::string IpStack::address_of(const std::string& id) const
{
    auto it = interfaces_.find(id);
    // An unknown id reads as the text of address 0.
    return ip_text(it == interfaces_.end() ? 0 : it->second.address);
}

std::vector<proto::IpAdapter> IpStack::adapters() const
{
    std::vector<proto::IpAdapter> out;
    // Wired adapters take indices 2, 3, … in scenario order; wireless interfaces keep the index
    // they were added with.
    DWORD index = 2;
    for (const WiredAdapter& w : wired_) {
        proto::IpAdapter a;
        a.index = index++;
        a.name = w.name;
        a.description = w.description;
        a.mac.assign(w.mac.begin(), w.mac.end());
        a.type = 6;
        a.dhcp_enabled = false;
        a.address = ip_text(w.address);
        a.mask = ip_text(w.mask);
        a.gateway = ip_text(w.gateway);
        a.dhcp_server = ip_text(0);
        out.push_back(std::move(a));
    }
    std::vector<const Interface*> ordered;
    for (const auto& [id, i] : interfaces_)
        ordered.push_back(&i);
    // interfaces_ is ordered by id, so the list is sorted by index for callers.
    std::sort(ordered.begin(), ordered.end(),
              [](const Interface* a, const Interface* b) { return a->index < b->index; });
    for (const Interface* i : ordered) {
        proto::IpAdapter a;
        a.index = i->index;
        a.name = i->id;
        a.description = i->description;
        a.mac.assign(i->mac.begin(), i->mac.end());
        a.type = 71;
        a.dhcp_enabled = true;
        a.address = ip_text(i->address);
        a.mask = ip_text(i->mask);
        a.gateway = ip_text(i->gateway);
        a.dhcp_server = ip_text(i->server);
        a.lease_obtained = i->obtained;
        a.lease_expires = i->expires;
        out.push_back(std::move(a));
    }
    return out;
}

IpStack::Interface* IpStack::by_index(DWORD index)
{
    for (auto& [id, i] : interfaces_)
        if (i.index == index)
            return &i;
    return nullptr;
}

DWORD IpStack::release(DWORD index)
{
    Interface* i = by_index(index);
    if (!i)
        return index >= 2 && index < 2 + wired_.size() ? ERROR_NOT_SUPPORTED
                                                        : ERROR_INVALID_PARAMETER;
    timers_.cancel(i->dhcp_timer);
    i->dhcp_timer = 0;
    clear_address(*i, State::released);
    return ERROR_SUCCESS;
}

DWORD IpStack::renew(ConnId conn, DWORD index)
{
    Interface* i = by_index(index);
    if (!i)
        return index >= 2 && index < 2 + wired_.size() ? ERROR_NOT_SUPPORTED
                                                        : ERROR_INVALID_PARAMETER;
    if (!i->linked)
        return ERROR_DEVICE_NOT_CONNECTED;
    i->renewers.push_back(conn);
    // A renew during DHCP joins the exchange already running instead of restarting it.
    if (i->state != State::dhcp)
        start_dhcp(*i, dhcp_ms_);
    // The caller is answered later by answer_renewers.
    return deferred;
}

DWORD IpStack::echo(ConnId conn, const proto::IcmpEchoRequest& request,
                    proto::IcmpEchoReply& reply)
{
    const std::uint32_t to = request.destination;
    reply.address = to;
    reply.data = request.data;
    // 28 bytes are the IPv4 and ICMP headers added to the payload.
    const unsigned size = static_cast<unsigned>(request.data.size()) + 28;

    // Counts the exchange on the interface used and answers at once when the round trip is 0.
    // Otherwise it defers a copy of the reply, because the out-parameter is not kept after this
    // call.
    auto answer_after = [&](unsigned rtt_ms, const Interface* via) {
        if (via && traffic_)
            traffic_(via->id, size, size);
        reply.status = IP_SUCCESS;
        reply.rtt_ms = rtt_ms;
        if (rtt_ms == 0)
            return ERROR_SUCCESS;
        loop_.defer(conn, loop_.now() + std::chrono::milliseconds(rtt_ms),
                    [this, conn, r = reply] { loop_.complete_with(conn, ERROR_SUCCESS, r); });
        return deferred;
    };
    auto no_answer = [&](const Interface* via) {
        if (via && traffic_)
            traffic_(via->id, size, 0);
        proto::IcmpEchoReply late;
        late.status = IP_REQ_TIMED_OUT;
        late.address = to;
        // An unanswered ping completes only when the request's own timeout has passed.
        loop_.defer(conn, loop_.now() + std::chrono::milliseconds(request.timeout_ms),
                    [this, conn, late] { loop_.complete_with(conn, ERROR_SUCCESS, late); });
        return deferred;
    };

    // The machine itself: loopback and its own addresses.
    if ((to >> 24) == 127)
        return answer_after(0, nullptr);
    for (const WiredAdapter& w : wired_)
        if (w.address == to)
            return answer_after(0, nullptr);
    for (const auto& [id, i] : interfaces_)
        if (i.address != 0 && i.address == to)
            return answer_after(0, nullptr);

    // On a link: the gateway, and the machine's other adapters in the same network.
    for (const auto& [id, i] : interfaces_) {
        if (i.address == 0 || !i.linked || !in_net(to, i.address, i.mask))
            continue;
        if (to == i.gateway)
            return answer_after(gateway_rtt_ms, &i);
        for (const auto& [other_id, other] : interfaces_)
            if (&other != &i && other.address == to && other.linked)
                return answer_after(1, &i);
        return no_answer(&i);
    }
    // Beyond a gateway: the Internet answers only where the scenario says it does.
    for (const auto& [id, i] : interfaces_) {
        // The first linked interface with a gateway decides, so an automatic address, which has
        // none, is skipped here.
        if (i.address == 0 || !i.linked || i.gateway == 0)
            continue;
        if (i.state == State::leased && i.plan.internet)
            return answer_after(internet_rtt_ms, &i);
        return no_answer(&i);
    }
    // No route answers at once: the call succeeds with an unreachable status.
    reply = {};
    reply.status = IP_DEST_NET_UNREACHABLE;
    reply.address = to;
    return ERROR_SUCCESS;
}

void IpStack::connection_closed(ConnId conn)
{
    // Drops the closed connection from every renew list, so no completion is sent to it.
    for (auto& [id, i] : interfaces_)
        std::erase(i.renewers, conn);
}

}  // namespace hostd
