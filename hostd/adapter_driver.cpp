/*
 * Keeps one Instance per started network device, keyed by its upper-cased NetCfgInstanceId; each
 * Instance owns a Station built from the matching scenario adapter spec and from chip options read
 * from the registry class key. start subscribes to device changes and IP stack callbacks, and
 * start_instance and stop_instance add or remove the IP interface along with the map entry. Every
 * change bumps an instance's generation and answers the callers that wait has parked in waiters_,
 * which stay deferred on loop_ until the generation passes their mark or their deadline passes. A
 * one-second timer, rearmed by wzc_check while instances exist, joins idle adapters that the
 * wireless service manages to the scenario's preferred networks through configure_for.
 */
#include "hostd/adapter_driver.h"

#include "reg.h"
#include "winhost/error.h"

#include <algorithm>
#include <charconv>

namespace hostd {

using namespace winhost;
namespace proto = winhost::hostd;

namespace {

constexpr auto wzc_interval = std::chrono::seconds(1);

// Parses the whole text as a decimal int. It returns nothing when the value is absent, has
// trailing characters, is empty or overflows int, so "12" gives 12 but "12a" or "" gives nothing.
std::optional<int> integer(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    int v = 0;
    auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
    if (ec != std::errc() || p != text->data() + text->size())
        return std::nullopt;
    return v;
}

}  // namespace

// Starts from the ChipOptions defaults and overrides only the values that are present and parse. A
// class key that fails to open yields all defaults.
ChipOptions read_chip_options(const std::string& class_key_path)
{
    ChipOptions o;
    Key key;
    if (key.open(class_key_path) != ERROR_SUCCESS)
        return o;
    // A value the driver cannot read keeps its default, as the chip's firmware does.
    if (auto v = integer(key.text("gChannelBondingMode")))
        o.channel_bonding = *v;
    if (auto v = integer(key.text("gCompressionMode")))
        o.compression = *v;
    if (auto v = integer(key.text("gConcatenationMode")))
        o.concatenation = *v;
    // gPowerUsage is mapped by exact text to power_save: "1" gives 2, "2" through "4" give 0 and
    // "5" gives 1. Any other text leaves the default.
    if (auto v = key.text("gPowerUsage")) {
        if (*v == "1")
            o.power_save = 2;
        else if (*v == "2" || *v == "3" || *v == "4")
            o.power_save = 0;
        else if (*v == "5")
            o.power_save = 1;
    }
    // gDot11Mode is taken only inside the range dot11_bg to dot11_g_only. A number outside that
    // range keeps the default.
    if (auto v = integer(key.text("gDot11Mode")); v && *v >= dot11_bg && *v <= dot11_g_only)
        o.dot11_mode = *v;
    // The name must match exactly, including case, and density becomes its index, so "High" gives
    // 2 while "high" matches nothing and keeps the default.
    if (auto v = key.text("gNwDensity")) {
        static const char* names[] = {"Low", "Medium", "High", "Auto"};
        for (int i = 0; i < 4; ++i)
            if (*v == names[i])
                o.density = i;
    }
    if (auto v = integer(key.text("gEnhancedRatesEnabled")))
        o.enhanced_rates = *v;
    return o;
}

AdapterDriver::AdapterDriver(Devices& devices, Radio& radio, Timers& timers, IpStack& ip,
                             const Wzc& wzc)
    : devices_(devices), radio_(radio), timers_(timers), ip_(ip), wzc_(wzc)
{
}

AdapterDriver::~AdapterDriver()
{
    stop();
}

// Devices already running when start is called are picked up by the loop, and later ones arrive
// through the observer. Traffic reports whose key has no instance are ignored.
void AdapterDriver::start()
{
    devices_.observe(
        [this](const Devices::Node& node, bool started) { device_changed(node, started); });
    for (const Devices::Node* node : devices_.started_nodes())
        start_instance(*node);
    ip_.on_change([this](const std::string& key) { changed(key); });
    ip_.on_traffic([this](const std::string& key, unsigned tx, unsigned rx) {
        if (auto it = instances_.find(key); it != instances_.end())
            it->second.station->count_traffic(tx, rx);
    });
}

// stop_instance erases the entry it stops, so the loop ends once the map is empty. The destructor
// also calls this.
void AdapterDriver::stop()
{
    timers_.cancel(wzc_timer_);
    wzc_timer_ = 0;
    while (!instances_.empty())
        stop_instance(instances_.begin()->first);
}

// An empty id picks the first instance in map order, or null when there are none. Other ids are
// upper-cased, so the lookup ignores case.
AdapterDriver::Instance* AdapterDriver::find(std::string_view id)
{
    if (id.empty())
        return instances_.empty() ? nullptr : &instances_.begin()->second;
    auto it = instances_.find(upper(id));
    return it == instances_.end() ? nullptr : &it->second;
}

void AdapterDriver::device_changed(const Devices::Node& node, bool started)
{
    if (started)
        start_instance(node);
    else
        stop_instance(upper(node.net_cfg_instance_id));
}

void AdapterDriver::start_instance(const Devices::Node& node)
{
    // Nodes without a NetCfgInstanceId never get an instance.
    if (node.net_cfg_instance_id.empty())
        return;
    const std::string key = upper(node.net_cfg_instance_id);
    // Any instance already under this key is stopped first, so a restart rebuilds the Station and
    // its pending waiters get ERROR_NOT_FOUND.
    stop_instance(key);

    const Scenario& scenario = radio_.scenario();
    AdapterSpec spec;
    // position is the adapter's index in the scenario, matched by instance id regardless of case.
    // When nothing matches, position ends equal to the adapter count and spec keeps its defaults
    // apart from the node's instance id.
    std::size_t position = 0;
    for (; position < scenario.adapters.size(); ++position)
        if (upper(scenario.adapters[position].instance_id) == upper(node.info.instance_id))
            break;
    if (position < scenario.adapters.size())
        spec = scenario.adapters[position];
    spec.instance_id = node.info.instance_id;

    // The driver reads its chip options from the class key as it starts.
    const ChipOptions chip =
        read_chip_options(std::string(class_path) + "\\" + node.info.driver_key);

    Instance& instance = instances_[key];
    instance.instance_id = node.info.instance_id;
    instance.net_cfg_instance_id = node.net_cfg_instance_id;
    instance.spec = spec;
    // Each start takes the next value of one counter shared by all instances, so a later start
    // always has a larger number.
    instance.started = ++starts_;
    const std::string id = node.net_cfg_instance_id;
    LinkEvents events;
    // The events capture id or key by value, not the node. Link up ignores its bool and passes the
    // network's address and the scenario's DHCP delay, both read when the event fires.
    events.up = [this, id](const Network& network, bool) {
        ip_.link_up(id, network.ip, radio_.scenario().timing.dhcp_ms);
    };
    events.down = [this, id] { ip_.link_down(id); };
    events.changed = [this, key] { changed(key); };
    instance.station =
        std::make_unique<Station>(id, spec.mac, chip, radio_, timers_, std::move(events));
    // The index is 2, plus the number of wired interfaces, plus the scenario position. For
    // example, two wired interfaces and an adapter third in the scenario give 2+2+2=6. Unmatched
    // adapters all get the index just past the last scenario adapter.
    const DWORD index = static_cast<DWORD>(2 + scenario.wired.size() + position);
    ip_.add_interface(id, node.info.description, spec.mac, index);
    changed(key);
    // The timer is armed only when none is pending. Its callback clears wzc_timer_ before calling
    // wzc_check, so wzc_check can arm it again.
    if (wzc_timer_ == 0)
        wzc_timer_ = timers_.after(wzc_interval, [this] {
            wzc_timer_ = 0;
            wzc_check();
        });
}

void AdapterDriver::stop_instance(const std::string& key)
{
    auto it = instances_.find(key);
    if (it == instances_.end())
        return;
    ip_.remove_interface(it->second.net_cfg_instance_id);
    instances_.erase(it);
    // Waiters on this adapter learn that it is gone.
    std::vector<ConnId> gone;
    // Matching waiters are collected first and erased afterwards, so waiters_ is never changed
    // while it is being iterated. Without a loop_ they are dropped with no reply.
    for (auto& [conn, w] : waiters_)
        if (w.key == key)
            gone.push_back(conn);
    for (ConnId conn : gone) {
        waiters_.erase(conn);
        if (loop_)
            loop_->complete(conn, ERROR_NOT_FOUND, {});
    }
}

OidResult AdapterDriver::request(Instance& instance, DWORD type, DWORD oid,
                                 std::span<std::uint8_t> buffer)
{
    return run_oid(instance, radio_, type, oid, buffer);
}

DWORD AdapterDriver::supplicant_configure(std::string_view id, SupplicantCredentials credentials)
{
    Instance* instance = find(id);
    // find would take an empty id as the first instance, so the empty-id test here makes both
    // supplicant calls require a named adapter.
    if (!instance || id.empty())
        return ERROR_NOT_FOUND;
    instance->station->supplicant_configure(std::move(credentials));
    return ERROR_SUCCESS;
}

DWORD AdapterDriver::supplicant_stop(std::string_view id)
{
    Instance* instance = find(id);
    if (!instance || id.empty())
        return ERROR_NOT_FOUND;
    instance->station->supplicant_stop();
    return ERROR_SUCCESS;
}

// Instances and their specs stay as they are. Only the wired interfaces are reapplied, and each
// station forgets what it heard on the air.
void AdapterDriver::scenario_replaced()
{
    ip_.set_wired(radio_.scenario().wired);
    for (auto& [key, instance] : instances_)
        instance.station->forget_air();
}

void AdapterDriver::changed(const std::string& key)
{
    // The key is upper-cased here, so callers may pass an id in any case. Unknown keys are
    // ignored.
    auto it = instances_.find(upper(key));
    if (it == instances_.end())
        return;
    ++it->second.generation;
    answer_waiters(it->first);
}

// With no current BSS, the ssid reported is the one the station wants. A missing rssi reads as 0.
proto::AdapterState AdapterDriver::state(const Instance& instance) const
{
    const Station& s = *instance.station;
    proto::AdapterState out;
    out.instance_id = instance.instance_id;
    out.net_cfg_instance_id = instance.net_cfg_instance_id;
    out.mac.assign(instance.spec.mac.begin(), instance.spec.mac.end());
    out.started = true;
    out.link = link_name(s.link());
    if (const Network* n = s.bss()) {
        out.ssid = n->ssid;
        out.bssid.assign(n->bssid.begin(), n->bssid.end());
    } else {
        out.ssid = s.desired_ssid();
    }
    out.channel = s.channel();
    out.rssi = s.rssi().value_or(0);
    out.scanning = s.scanning();
    out.scans_done = s.scans_done();
    out.supplicant_status = s.supplicant_status();
    out.refusal = s.refusal();
    out.address = ip_.address_of(instance.net_cfg_instance_id);
    out.generation = instance.generation;
    return out;
}

std::vector<proto::AdapterState> AdapterDriver::states() const
{
    std::vector<proto::AdapterState> out;
    for (const auto& [key, instance] : instances_)
        out.push_back(state(instance));
    return out;
}

DWORD AdapterDriver::wait(ConnId conn, const proto::RadioWaitRequest& request,
                          proto::RadioWaitReply& reply)
{
    Instance* instance = find(request.net_cfg_instance_id);
    if (!instance)
        return ERROR_NOT_FOUND;
    // The reply is immediate when the generation has passed request.after, or when after is 0. For
    // example, generation 5 with after 4 replies now, while after 5 waits.
    if (instance->generation > request.after || request.after == 0) {
        reply.state = state(*instance);
        return ERROR_SUCCESS;
    }
    if (request.timeout_ms == 0 || !loop_)
        return WAIT_TIMEOUT;
    // A connection that waits again replaces its earlier entry. On the deadline only the entry is
    // dropped here. deferred tells the caller the reply comes later, from answer_waiters.
    waiters_[conn] = {upper(instance->net_cfg_instance_id), request.after};
    loop_->defer(conn, loop_->now() + std::chrono::milliseconds(request.timeout_ms),
                 [this, conn] { waiters_.erase(conn); });
    return deferred;
}

// Replies to every waiter on this key whose mark is below the instance's current generation. Ready
// connections are collected before any are erased.
void AdapterDriver::answer_waiters(const std::string& key)
{
    auto it = instances_.find(key);
    if (it == instances_.end() || !loop_)
        return;
    std::vector<ConnId> ready;
    for (auto& [conn, w] : waiters_)
        if (w.key == key && it->second.generation > w.after)
            ready.push_back(conn);
    for (ConnId conn : ready) {
        waiters_.erase(conn);
        loop_->complete_with(conn, ERROR_SUCCESS, proto::RadioWaitReply{state(it->second)});
    }
}

// Without this, a later change would complete a connection that no longer exists.
void AdapterDriver::connection_closed(ConnId conn)
{
    waiters_.erase(conn);
}

// While the wireless service manages an adapter it connects it to the scenario's preferred
// networks, with the keys the scenario gives them, as Windows would with its own profiles.
void AdapterDriver::wzc_check()
{
    // With no instances the check ends without rearming, and the next start_instance arms it
    // again.
    if (instances_.empty())
        return;
    // The timer is rearmed before the stations are examined, so the check repeats each second
    // while any instance exists.
    wzc_timer_ = timers_.after(wzc_interval, [this] {
        wzc_timer_ = 0;
        wzc_check();
    });
    const auto& preferred = radio_.scenario().wzc_preferred;
    for (auto& [key, instance] : instances_) {
        Station& station = *instance.station;
        // Only idle stations that the wireless service manages are touched. For each one, the
        // first preferred ssid in scenario order that is heard at or above associate_dbm wins.
        if (preferred.empty() || station.link() != Link::idle ||
            !wzc_.manages(instance.net_cfg_instance_id))
            continue;
        for (const std::string& ssid : preferred) {
            const auto heard = radio_.heard(radio_.now(), instance.net_cfg_instance_id);
            auto it = std::find_if(heard.begin(), heard.end(), [&](const Heard& h) {
                return h.network->ssid == ssid && h.rssi >= associate_dbm;
            });
            if (it == heard.end())
                continue;
            // Mode and security are copied from the heard network before the ssid is set, and
            // break stops at the first match.
            configure_for(station, *it->network);
            station.set_ssid(ssid);
            break;
        }
    }
}

// Open and WEP networks set auth and encryption directly. WPA uses AES when the pairwise list
// offers CCMP and TKIP otherwise. An ad hoc cell gets WPA-None with the PSK as its group key. In
// infrastructure mode, auth comes from the rsn flag and akm, and the supplicant receives either
// the PSK or the first listed user's credentials. Any method other than PEAP or TTLS is treated as
// TLS, and with no users the supplicant gets default credentials.
void configure_for(Station& station, const Network& network)
{
    using namespace winhost::ndis;
    const Security& s = network.security;
    station.set_mode(network.mode == BssMode::adhoc ? IBSS : Infrastructure);
    SecurityConfig& c = station.security();
    switch (s.kind) {
    case Security::Kind::open:
        c.auth = AuthOpen;
        c.encryption = EncryptionDisabled;
        return;
    case Security::Kind::wep:
        c.auth = s.wep_shared ? AuthShared : AuthOpen;
        c.encryption = WEPEnabled;
        c.wep_keys = s.wep_keys;
        c.tx_key = s.wep_tx_key;
        return;
    case Security::Kind::wpa:
        break;
    }
    const bool aes = std::find(s.pairwise.begin(), s.pairwise.end(), Cipher::ccmp) !=
                     s.pairwise.end();
    c.encryption = aes ? AESEnabled : TKIPEnabled;
    if (network.mode == BssMode::adhoc) {
        c.auth = AuthWPANone;
        c.group_key.assign(s.psk.begin(), s.psk.end());
        return;
    }
    const bool psk = s.akm == Akm::psk;
    c.auth = s.rsn ? (psk ? AuthWPA2PSK : AuthWPA2) : (psk ? AuthWPAPSK : AuthWPA);
    SupplicantCredentials credentials;
    if (psk) {
        credentials.psk = s.psk;
    } else if (!s.users.empty()) {
        const Security::User& u = s.users.front();
        credentials.kind = u.method == EapMethod::peap   ? SupplicantCredentials::Kind::peap
                           : u.method == EapMethod::ttls ? SupplicantCredentials::Kind::ttls
                                                         : SupplicantCredentials::Kind::tls;
        credentials.user = u.name;
        credentials.password = u.password;
        credentials.certificate = u.certificate;
    }
    station.supplicant_configure(std::move(credentials));
}

}  // namespace hostd
