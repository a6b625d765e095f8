// One adapter's 802.11 station while its driver runs: the settings the OIDs made, scanning,
// association (with its delay, the security rules and the supplicant's handshake), the beacon
// watch that notices a lost link and finds the network again, ad hoc cells, and the traffic
// counters.
#pragma once

#include "hostd/association.h"
#include "hostd/radio.h"
#include "hostd/timers.h"
#include "winhost/ndis.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hostd {

// The 802.11 modes of the chip option "gDot11Mode".
enum Dot11Mode : int { dot11_bg = 0, dot11_auto = 1, dot11_b_only = 2, dot11_g_only = 3 };

// The chip options read from the adapter's class key when the device starts.
struct ChipOptions {
    int channel_bonding = 1;
    int compression = 0;
    int concatenation = 1;
    int power_save = 1;  // 0..2
    int dot11_mode = 0;  // a Dot11Mode
    int density = 0;
    int enhanced_rates = 1;
};

enum class Link { idle, searching, associating, authenticating, associated, refused };
const char* link_name(Link link);

// Frame and byte counters, by direction and kind.
enum CounterDirection : int { counter_xmit = 0, counter_rcv = 1 };
enum CounterKind : int { counter_directed = 0, counter_multicast = 1, counter_broadcast = 2 };
struct Counters {
    std::uint64_t frames[2][3] = {};  // [CounterDirection][CounterKind]
    std::uint64_t bytes[2][3] = {};
    std::uint64_t xmit_errors = 0;
};

// What the station tells the IP side.
struct LinkEvents {
    std::function<void(const Network& network, bool own_cell)> up;
    std::function<void()> down;
    std::function<void()> changed;  // anything a waiter may want to see
};

class Station {
public:
    // A network seen by the last scan, as it was then.
    struct Seen {
        Network network;
        int rssi;
    };

    Station(std::string id, Mac mac, ChipOptions chip, Radio& radio, Timers& timers,
            LinkEvents events);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    const std::string& id() const { return id_; }
    const Mac& mac() const { return mac_; }
    const ChipOptions& chip() const { return chip_; }

    // ---- what the OIDs set ----
    SecurityConfig& security() { return security_; }
    const SecurityConfig& security() const { return security_; }
    void set_mode(winhost::DWORD mode);
    void set_ssid(std::string ssid);
    void set_bssid(const Mac& bssid);
    void disassociate();
    void start_scan();

    winhost::DWORD power_mode = winhost::ndis::PowerCAM;
    winhost::DWORD tx_power_mw = 100;
    winhost::DWORD rts_threshold = 2347;
    winhost::DWORD fragmentation_threshold = 2346;
    std::array<std::uint8_t, 8> desired_rates{};
    winhost::DWORD network_type = winhost::ndis::Automode;
    winhost::DWORD adhoc_channel = 11;

    // ---- the supplicant's side ----
    void supplicant_configure(SupplicantCredentials credentials);
    void supplicant_stop();
    winhost::DWORD supplicant_status() const { return supplicant_status_; }

    // ---- state ----
    Link link() const { return link_; }
    bool connected() const { return link_ == Link::associated; }
    const std::string& desired_ssid() const { return ssid_; }
    // The network of the association (also while authenticating), or nullptr.
    const Network* bss() const;
    std::optional<int> rssi() const;
    // The network type of the association: DS for 802.11b, OFDM 2.4 GHz for 802.11g.
    winhost::DWORD type_in_use() const;
    // Link speed in units of 500 kbit/s; 0 when not associated.
    unsigned rate() const;
    unsigned max_rate() const;
    unsigned channel() const;
    bool scanning() const { return scan_timer_ != 0; }
    unsigned scans_done() const { return scans_done_; }
    const std::vector<Seen>& scan_list() const { return scan_list_; }
    const std::string& refusal() const { return refusal_; }
    Counters counters() const;
    void count_traffic(unsigned tx_bytes, unsigned rx_bytes);

    // The radio's scenario was replaced: everything heard before is gone.
    void forget_air();

private:
    void change();
    void begin_association();
    void attempt();
    std::optional<Heard> candidate() const;
    void start_cell();
    void run_handshake();
    void link_up(const Network& network, bool own_cell);
    void drop_link(Link next);
    void refuse(const std::string& reason, winhost::DWORD status);
    void watch_beacons();
    void beacon_check();
    bool band_allowed(const Network& network) const;
    void finish_scan();

    std::string id_;
    Mac mac_;
    ChipOptions chip_;
    Radio& radio_;
    Timers& timers_;
    LinkEvents events_;
    SecurityConfig security_;

    std::string ssid_;
    std::optional<Mac> wanted_bssid_;
    Link link_ = Link::idle;
    std::optional<Mac> bssid_;
    bool own_cell_ = false;
    std::string refusal_;
    std::optional<SupplicantCredentials> credentials_;
    winhost::DWORD supplicant_status_ = supplicant_status::not_associated;

    Timers::Id associate_timer_ = 0;
    Timers::Id beacon_timer_ = 0;
    Timers::Id scan_timer_ = 0;
    unsigned scans_done_ = 0;
    std::vector<Seen> scan_list_;

    Clock::time_point associated_at_{};
    std::chrono::milliseconds associated_before_{0};
    Counters extra_;
};

}  // namespace hostd
