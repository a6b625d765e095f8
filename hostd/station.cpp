/*
 * Simulates a wireless station's link state over a shared Radio and Timers. Setting the SSID or
 * BSSID starts association; after a delay, attempt picks a heard network. The security verdict
 * then refuses, brings the link up, or waits in authenticating for the supplicant's credentials. A
 * periodic beacon check drops lost links and retries while searching, and scans run on their own
 * timer. Timer callbacks capture this, which is why the destructor cancels them, and each visible
 * change calls events_.changed.
 */
#include "hostd/station.h"

#include <algorithm>

namespace hostd {

using namespace winhost::ndis;
using winhost::DWORD;
using std::chrono::milliseconds;

const char* link_name(Link link)
{
    switch (link) {
    case Link::idle:
        return "idle";
    case Link::searching:
        return "searching";
    case Link::associating:
        return "associating";
    case Link::authenticating:
        return "authenticating";
    case Link::associated:
        return "associated";
    case Link::refused:
        return "refused";
    }
    // Any value outside the enumerators yields "?".
    return "?";
}

Station::Station(std::string id, Mac mac, ChipOptions chip, Radio& radio, Timers& timers,
                 LinkEvents events)
    : id_(std::move(id)), mac_(mac), chip_(chip), radio_(radio), timers_(timers),
      events_(std::move(events))
{
    // The chip's power save option, in the driver's terms.
    static constexpr DWORD power_of_option[] = {PowerFastPSP, PowerCAM, PowerMaxPSP};
    // Values outside 0..2 leave power_mode at its default.
    if (chip_.power_save >= 0 && chip_.power_save <= 2)
        power_mode = power_of_option[chip_.power_save];
}

Station::~Station()
{
    // All three timers must be cancelled because their callbacks capture this. An owned cell is
    // ended so the radio does not keep it.
    timers_.cancel(associate_timer_);
    timers_.cancel(beacon_timer_);
    timers_.cancel(scan_timer_);
    if (own_cell_)
        radio_.end_cell(id_);
}

void Station::change()
{
    if (events_.changed)
        events_.changed();
}

// ---- settings ----

void Station::set_mode(DWORD mode)
{
    // Keys are cleared even when the mode is unchanged; only a real change of mode drops the link.
    const bool changed = mode != security_.mode;
    security_.mode = mode;
    // A new mode starts without keys.
    security_.wep_keys = {};
    security_.tx_key = 0;
    security_.group_key.clear();
    if (changed && link_ != Link::idle)
        disassociate();
}

void Station::set_ssid(std::string ssid)
{
    // An empty SSID means disconnect, and clearing the target stops any later reassociation.
    if (ssid.empty()) {
        disassociate();
        return;
    }
    ssid_ = std::move(ssid);
    wanted_bssid_.reset();
    begin_association();
}

void Station::set_bssid(const Mac& bssid)
{
    // The broadcast address removes the BSSID pin without restarting association.
    if (bssid == Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) {
        wanted_bssid_.reset();
        return;
    }
    wanted_bssid_ = bssid;
    // If the BSSID is heard, its SSID is adopted. Otherwise the old SSID stays, and association
    // begins only if one is set.
    if (const Network* n = radio_.find(bssid))
        ssid_ = n->ssid;
    if (!ssid_.empty())
        begin_association();
}

// The scan timer is left running, so a scan in progress still finishes.
void Station::disassociate()
{
    timers_.cancel(associate_timer_);
    associate_timer_ = 0;
    timers_.cancel(beacon_timer_);
    beacon_timer_ = 0;
    ssid_.clear();
    wanted_bssid_.reset();
    refusal_.clear();
    drop_link(Link::idle);
}

// ---- association ----

void Station::begin_association()
{
    // Cancelling first keeps at most one attempt pending. An associated link is dropped, firing
    // the down event, before the state switches to associating.
    timers_.cancel(associate_timer_);
    if (link_ == Link::associated || link_ == Link::authenticating)
        drop_link(Link::associating);
    link_ = Link::associating;
    refusal_.clear();
    associate_timer_ = timers_.after(milliseconds(radio_.scenario().timing.associate_ms),
                                     [this] {
                                         associate_timer_ = 0;
                                         attempt();
                                     });
    change();
}

bool Station::band_allowed(const Network& network) const
{
    // A g-only radio does not talk to 802.11b networks; a b-only one talks to g networks at b
    // rates.
    return !(chip_.dot11_mode == dot11_g_only && network.band == Band::b);
}

std::optional<Heard> Station::candidate() const
{
    std::optional<Heard> fallback;
    // Networks are tried in the radio's order. The first one whose privacy matches wins; otherwise
    // the first one that differs only in privacy is returned, so attempt can refuse it with a
    // reason. Security modes other than Infrastructure and IBSS accept both BSS kinds.
    for (const Heard& h : radio_.heard(radio_.now(), id_)) {
        const Network& n = *h.network;
        if (n.ssid != ssid_ || h.rssi < associate_dbm || !band_allowed(n))
            continue;
        if (wanted_bssid_ && n.bssid != *wanted_bssid_)
            continue;
        const bool adhoc = n.mode == BssMode::adhoc;
        if ((security_.mode == Infrastructure && adhoc) || (security_.mode == IBSS && !adhoc))
            continue;
        if (privacy_matches(security_, n))
            return h;
        if (!fallback)
            fallback = h;  // refused below, with its reason
    }
    return fallback;
}

void Station::attempt()
{
    const auto found = candidate();
    if (!found) {
        // An IBSS station with nothing to join starts its own cell; any other mode waits in
        // searching, and the beacon watch retries attempt.
        if (security_.mode == IBSS) {
            start_cell();
            return;
        }
        link_ = Link::searching;
        refusal_ = "no network of that name in range";
        watch_beacons();
        change();
        return;
    }
    const Network& network = *found->network;
    const Verdict verdict = associate(security_, network);
    switch (verdict.outcome) {
    case Verdict::Outcome::refuse:
        refuse(verdict.reason, verdict.supplicant_status);
        return;
    case Verdict::Outcome::accept:
        supplicant_status_ = verdict.supplicant_status;
        link_up(network, false);
        return;
    case Verdict::Outcome::needs_supplicant:
        // The BSSID is remembered so that bss() works during the handshake, which can succeed at
        // once if credentials are already set.
        bssid_ = network.bssid;
        link_ = Link::authenticating;
        supplicant_status_ = verdict.supplicant_status;
        watch_beacons();
        run_handshake();
        change();
        return;
    }
}

void Station::start_cell()
{
    Network cell;
    cell.ssid = ssid_;
    cell.bssid = mac_;
    // Sets the locally administered bit and clears the multicast bit, so a first byte of 0x00
    // becomes 0x02. Flipping byte 3 keeps the cell's BSSID different from the station's own MAC.
    cell.bssid[0] = static_cast<std::uint8_t>((mac_[0] | 0x02) & 0xFE);  // locally administered
    cell.bssid[3] ^= 0x5A;
    // Falls back to channel 11 when adhoc_channel is outside 1..14.
    cell.channel = adhoc_channel >= 1 && adhoc_channel <= 14 ? adhoc_channel : 11;
    cell.band = chip_.dot11_mode == dot11_b_only ? Band::b : Band::g;
    cell.mode = BssMode::adhoc;
    cell.rssi.points = {{0.0, neighbour_dbm}};
    cell.ip.dhcp = false;
    cell.ip.internet = false;
    Security& s = cell.security;
    // WPA-None with a 32-byte group key makes a WPA cell, using CCMP when AES is selected and TKIP
    // otherwise.
    if (security_.auth == AuthWPANone && security_.group_key.size() == 32) {
        s.kind = Security::Kind::wpa;
        s.wpa = true;
        const bool aes = security_.encryption == AESEnabled || security_.encryption == AESKeyAbsent;
        s.group = aes ? Cipher::ccmp : Cipher::tkip;
        s.pairwise = {s.group};
        std::copy(security_.group_key.begin(), security_.group_key.end(), s.psk.begin());
    } else if (security_.encryption == WEPEnabled || security_.encryption == WEPKeyAbsent) {
        // The transmit index is checked before it indexes wep_keys.
        if (security_.tx_key > 3 || security_.wep_keys[security_.tx_key].empty()) {
            refuse("WEP is on but the transmit key is not set", supplicant_status::not_required);
            return;
        }
        s.kind = Security::Kind::wep;
        s.wep_keys = security_.wep_keys;
        s.wep_tx_key = security_.tx_key;
    } else if (security_.encryption != EncryptionDisabled &&
               security_.encryption != EncryptionNotSupported) {
        refuse("a cell cannot be started with these security settings",
               supplicant_status::not_required);
        return;
    }
    const Network& started = radio_.start_cell(id_, std::move(cell));
    supplicant_status_ = supplicant_status::not_required;
    link_up(started, true);
}

void Station::run_handshake()
{
    const Network* network = bss();
    // Does nothing unless the link is authenticating and the radio still knows the remembered BSS.
    if (!network || link_ != Link::authenticating)
        return;
    const Verdict verdict = handshake(security_, *network, credentials_);
    switch (verdict.outcome) {
    case Verdict::Outcome::accept:
        supplicant_status_ = verdict.supplicant_status;
        link_up(*network, false);
        return;
    case Verdict::Outcome::refuse:
        refuse(verdict.reason, verdict.supplicant_status);
        return;
    case Verdict::Outcome::needs_supplicant:
        // The link stays in authenticating, and supplicant_configure calls this again.
        return;  // waits for the supplicant
    }
}

void Station::link_up(const Network& network, bool own_cell)
{
    bssid_ = network.bssid;
    own_cell_ = own_cell;
    link_ = Link::associated;
    refusal_.clear();
    associated_at_ = radio_.now();
    // The up event fires before the beacon watch starts and before changed is called.
    if (events_.up)
        events_.up(network, own_cell);
    watch_beacons();
    change();
}

void Station::drop_link(Link next)
{
    // Only an associated link adds to associated_before_ and fires the down event; leaving
    // authenticating fires nothing. An owned cell is ended whatever the state.
    if (link_ == Link::associated) {
        associated_before_ +=
            std::chrono::duration_cast<milliseconds>(radio_.now() - associated_at_);
        if (events_.down)
            events_.down();
    }
    if (own_cell_)
        radio_.end_cell(id_);
    own_cell_ = false;
    bssid_.reset();
    link_ = next;
    change();
}

// Stopping the beacon watch means a refused station never retries by itself; a new setting or a
// supplicant configuration restarts it.
void Station::refuse(const std::string& reason, DWORD status)
{
    if (link_ == Link::associated)
        drop_link(Link::refused);
    bssid_.reset();
    link_ = Link::refused;
    refusal_ = reason;
    supplicant_status_ = status;
    timers_.cancel(beacon_timer_);
    beacon_timer_ = 0;
    change();
}

// ---- the beacon watch ----

void Station::watch_beacons()
{
    // At most one beacon timer is pending at a time.
    if (beacon_timer_ != 0)
        return;
    beacon_timer_ = timers_.after(milliseconds(radio_.scenario().timing.beacon_check_ms),
                                  [this] {
                                      beacon_timer_ = 0;
                                      beacon_check();
                                  });
}

void Station::beacon_check()
{
    switch (link_) {
    case Link::associated:
    case Link::authenticating:
        if (own_cell_)
            break;
        // The link counts as lost when the BSS is unknown or has no signal. The code below re-arms
        // the watch, so the next check runs attempt from searching.
        if (const Network* n = bss(); !n || !radio_.rssi(*n, radio_.now())) {
            drop_link(Link::searching);
            refusal_ = "lost the network";
            change();
        }
        break;
    case Link::searching:
        attempt();
        // attempt re-arms the watch itself when it needs to.
        return;  // attempt watches again when it needs to
    case Link::idle:
    case Link::associating:
    case Link::refused:
        return;
    }
    watch_beacons();
}

// ---- scanning ----

void Station::start_scan()
{
    // A request made during a scan does not restart it.
    if (scan_timer_ != 0)
        return;  // the running scan goes on
    scan_timer_ = timers_.after(milliseconds(radio_.scenario().timing.scan_ms), [this] {
        scan_timer_ = 0;
        finish_scan();
    });
    change();
}

void Station::finish_scan()
{
    // The list is replaced, not merged, and networks on a band this chip cannot use are left out.
    scan_list_.clear();
    for (const Heard& h : radio_.heard(radio_.now(), id_))
        if (band_allowed(*h.network))
            scan_list_.push_back({*h.network, h.rssi});
    // The network of the association is always in the list.
    if (const Network* n = bss(); n && !own_cell_) {
        const bool listed = std::any_of(scan_list_.begin(), scan_list_.end(),
                                        [&](const Seen& s) { return s.network.bssid == n->bssid; });
        if (!listed)
            scan_list_.push_back({*n, rssi().value_or(sensitivity_dbm)});
    }
    ++scans_done_;
    change();
}

// ---- the supplicant ----

void Station::supplicant_configure(SupplicantCredentials credentials)
{
    // Credentials are stored first so that run_handshake uses them.
    credentials_ = std::move(credentials);
    const Network* network = bss();
    const bool needs = network && network->security.kind == Security::Kind::wpa &&
                       network->mode == BssMode::infrastructure;
    switch (link_) {
    case Link::authenticating:
        supplicant_status_ = supplicant_status::authenticating;
        run_handshake();
        break;
    case Link::associated:
        // A new configuration restarts authentication on the current network.
        if (needs) {
            const Verdict v = handshake(security_, *network, credentials_);
            if (v.outcome == Verdict::Outcome::refuse)
                refuse(v.reason, v.supplicant_status);
            else
                supplicant_status_ = v.supplicant_status;
        }
        break;
    case Link::refused:
        // A refused station that still has a target starts association again from the beginning.
        if (!ssid_.empty())
            begin_association();
        break;
    case Link::idle:
    case Link::searching:
    case Link::associating:
        break;
    }
    change();
}

void Station::supplicant_stop()
{
    credentials_.reset();
    supplicant_status_ = supplicant_status::stopped;
    const Network* network = bss();
    const bool needs = network && network->security.kind == Security::Kind::wpa &&
                       network->mode == BssMode::infrastructure;
    if (needs && link_ == Link::associated) {
        // The keys go with the supplicant: the port closes, the 802.11 association stays.
        const Mac keep = *bssid_;
        // drop_link clears the BSSID, so it is restored to keep bss() and the beacon watch on the
        // same network.
        drop_link(Link::authenticating);
        bssid_ = keep;
    }
    change();
}

// ---- state ----

const Network* Station::bss() const
{
    return bssid_ ? radio_.find(*bssid_) : nullptr;
}

std::optional<int> Station::rssi() const
{
    const Network* n = bss();
    if (!n || link_ != Link::associated)
        return std::nullopt;
    return radio_.rssi(*n, radio_.now());
}

DWORD Station::type_in_use() const
{
    const Network* n = bss();
    if (!n || link_ != Link::associated)
        return network_type;
    // Associated on a b network, with a b-only chip, or configured for DS means DS; otherwise
    // OFDM24. When not associated, the configured network_type is returned.
    if (n->band == Band::b || chip_.dot11_mode == dot11_b_only || network_type == DS)
        return DS;
    return OFDM24;
}

unsigned Station::max_rate() const
{
    return type_in_use() == DS ? 22 : 108;
}

unsigned Station::rate() const
{
    const auto level = rssi();
    if (!level)
        return 0;
    // For example, DS at -82 returns 4, and OFDM at -75 fails the -65 and -72 tests and returns
    // 36.
    if (type_in_use() == DS)
        return *level >= -70 ? 22 : *level >= -80 ? 11 : *level >= -85 ? 4 : 2;
    return *level >= -65 ? 108 : *level >= -72 ? 72 : *level >= -80 ? 36 : *level >= -85 ? 12 : 2;
}

unsigned Station::channel() const
{
    const Network* n = bss();
    return n && link_ == Link::associated ? n->channel : adhoc_channel;
}

Counters Station::counters() const
{
    auto total = associated_before_;
    if (link_ == Link::associated)
        total += std::chrono::duration_cast<milliseconds>(radio_.now() - associated_at_);
    // Background traffic is derived from total associated time each time this is called, never
    // stored. Ten seconds gives 10000*3/1000 = 30 frames and 5400 bytes for the first entry, plus
    // one transmit error for each full 30 seconds.
    const std::uint64_t ms = static_cast<std::uint64_t>(total.count());
    // Background traffic of an associated station: frames per second and their sizes.
    static constexpr std::uint64_t per_second[2][3] = {{3, 1, 1}, {4, 1, 2}};
    static constexpr std::uint64_t size[2][3] = {{180, 90, 60}, {420, 110, 64}};
    Counters c = extra_;
    for (int dir = 0; dir < 2; ++dir) {
        for (int kind = 0; kind < 3; ++kind) {
            const std::uint64_t frames = ms * per_second[dir][kind] / 1000;
            c.frames[dir][kind] += frames;
            c.bytes[dir][kind] += frames * size[dir][kind];
        }
    }
    c.xmit_errors += ms / 30000;
    return c;
}

void Station::count_traffic(unsigned tx_bytes, unsigned rx_bytes)
{
    // Each call counts one directed frame per non-zero direction, whatever the byte count.
    if (tx_bytes) {
        ++extra_.frames[counter_xmit][counter_directed];
        extra_.bytes[counter_xmit][counter_directed] += tx_bytes;
    }
    if (rx_bytes) {
        ++extra_.frames[counter_rcv][counter_directed];
        extra_.bytes[counter_rcv][counter_directed] += rx_bytes;
    }
}

void Station::forget_air()
{
    timers_.cancel(scan_timer_);
    scan_timer_ = 0;
    scan_list_.clear();
    const bool wanted = !ssid_.empty();
    // The radio forgot the cells already; the link goes with the old scenario.
    own_cell_ = false;
    drop_link(Link::idle);
    if (wanted)
        begin_association();
}

}  // namespace hostd
