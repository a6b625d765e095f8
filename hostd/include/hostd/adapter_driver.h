// The adapter's own network driver: one instance per started adapter device (plug-in or enable
// starts it and reads the chip options of the class key; unplug or disable stops it). It answers
// every OID with the published NDIS structures (oids.cpp) and holds the adapter's station. It
// is also where the supplicant hands over credentials for an adapter.
#pragma once

#include "hostd/devices.h"
#include "hostd/ip.h"
#include "hostd/radio.h"
#include "hostd/station.h"
#include "hostd/timers.h"
#include "hostd/wzc.h"
#include "protocol/hostd_protocol.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

namespace hostd {

struct OidResult {
    winhost::DWORD status = 0;
    std::uint32_t done = 0;    // bytes written (query) or read (set)
    std::uint32_t needed = 0;  // bytes the OID needs
};

class AdapterDriver {
public:
    struct Instance {
        std::string instance_id;          // the device's
        std::string net_cfg_instance_id;  // "{GUID}"
        AdapterSpec spec;
        std::unique_ptr<Station> station;
        std::uint64_t started = 0;     // which start of the device this is (never 0)
        std::uint64_t generation = 1;  // grows with every change a waiter may see
    };

    AdapterDriver(Devices& devices, Radio& radio, Timers& timers, IpStack& ip, const Wzc& wzc);
    ~AdapterDriver();

    void start();
    void stop();

    // The running instance for a NetCfgInstanceId (case-insensitive); nullptr when the device is
    // not started. An empty id names the first running instance.
    Instance* find(std::string_view net_cfg_instance_id);

    // One OID query or set on the instance; `buffer` is the information buffer.
    OidResult request(Instance& instance, winhost::DWORD type, winhost::DWORD oid,
                      std::span<std::uint8_t> buffer);

    // The supplicant configured credentials for an adapter, or stopped. ERROR_NOT_FOUND when the
    // adapter's driver is not running.
    winhost::DWORD supplicant_configure(std::string_view net_cfg_instance_id,
                                        SupplicantCredentials credentials);
    winhost::DWORD supplicant_stop(std::string_view net_cfg_instance_id);

    // The radio took a new scenario.
    void scenario_replaced();

    winhost::hostd::AdapterState state(const Instance& instance) const;
    std::vector<winhost::hostd::AdapterState> states() const;
    // May answer later (deferred).
    winhost::DWORD wait(ConnId conn, const winhost::hostd::RadioWaitRequest& request,
                        winhost::hostd::RadioWaitReply& reply);
    void connection_closed(ConnId conn);

    void set_loop(Loop* loop) { loop_ = loop; }

private:
    struct Waiter {
        std::string key;  // upper-case NetCfgInstanceId
        std::uint64_t after;
    };

    void device_changed(const Devices::Node& node, bool started);
    void start_instance(const Devices::Node& node);
    void stop_instance(const std::string& key);
    void changed(const std::string& key);
    void answer_waiters(const std::string& key);
    void wzc_check();

    Devices& devices_;
    Radio& radio_;
    Timers& timers_;
    IpStack& ip_;
    const Wzc& wzc_;
    Loop* loop_ = nullptr;
    std::map<std::string, Instance> instances_;  // by upper-case NetCfgInstanceId
    std::map<ConnId, Waiter> waiters_;
    std::uint64_t starts_ = 0;
    Timers::Id wzc_timer_ = 0;
};

// Sets the station up for a network of the scenario with the network's own keys, as a user who
// knows them would (the wireless service's preferred networks).
void configure_for(Station& station, const Network& network);

// ChipOptions from the adapter's class key values (texts; absent values take their defaults).
ChipOptions read_chip_options(const std::string& class_key_path);

// The OID table (oids.cpp): answers one request.
OidResult run_oid(AdapterDriver::Instance& instance, const Radio& radio, winhost::DWORD type,
                  winhost::DWORD oid, std::span<std::uint8_t> buffer);

// NDIS_802_11_BSSID_LIST_EX of the station's last scan (bssid_list.cpp); at most `limit` bytes
// of entries are listed.
std::vector<std::uint8_t> bssid_list(const Station& station, const Radio& radio,
                                     std::size_t limit);
// One NDIS_WLAN_BSSID_EX entry with its information elements, padded to a multiple of 4.
std::vector<std::uint8_t> bssid_entry(const Network& network, int rssi, std::uint64_t timestamp_us);

}  // namespace hostd
