// The device manager: device nodes of the machine's adapters, installed on first plug-in as
// Plug and Play would (the Enum entry and the network class key), plugged and unplugged,
// disabled and enabled, with a change log that clients can wait on.
#pragma once

#include "hostd/loop.h"
#include "protocol/hostd_protocol.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace hostd {

namespace proto = winhost::hostd;

// A physical adapter of the machine, as its hardware and driver package describe it.
struct AdapterModel {
    std::string instance_id;  // "USB\VID_5E1B&PID_0A47\<serial>"
    std::vector<std::string> hardware_ids;
    std::string component_id;
    std::string description;
    std::string manufacturer;
    std::string provider;
    std::string driver_date;
    std::string driver_version;
    int bus_type = 15;
    std::vector<std::string> chip_hardware_id;  // the class key's HardwareID
    bool plugged_at_start = true;
};

// The machine's one USB adapter until the radio scenario names others.
std::vector<AdapterModel> default_adapters();

constexpr std::string_view net_class_guid = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr std::string_view class_path = "SYSTEM\\CurrentControlSet\\Control\\Class";
constexpr std::string_view enum_path = "SYSTEM\\CurrentControlSet\\Enum";

class Devices {
public:
    struct Node {
        proto::DeviceInfo info;
        std::string net_cfg_instance_id;
    };
    // Told when a device's driver starts (true) or stops (false).
    using Observer = std::function<void(const Node& node, bool started)>;

    Devices(Loop& loop, std::vector<AdapterModel> adapters);

    void start();  // loads installed nodes, plugs the adapters that are in at start
    void stop();

    void observe(Observer observer) { observers_.push_back(std::move(observer)); }
    std::vector<proto::DeviceInfo> list() const;
    std::vector<const Node*> started_nodes() const;

    DWORD disable(proto::u32 devinst, DWORD flags);  // CONFIGRET
    DWORD enable(proto::u32 devinst, DWORD flags);   // CONFIGRET
    DWORD plug(const std::string& instance_id, proto::DeviceInfo& out);
    DWORD unplug(const std::string& instance_id, proto::DeviceInfo& out);
    // May answer later (deferred).
    DWORD wait_change(ConnId conn, const proto::WaitDeviceChangeRequest& request,
                      proto::WaitDeviceChangeReply& reply);
    void connection_closed(ConnId conn);

private:
    struct Change {
        proto::u64 generation;
        DWORD event;
        std::string instance_id;
    };

    Node* find(const std::string& instance_id);
    const AdapterModel* model(const std::string& instance_id) const;
    DWORD install(const AdapterModel& model, Node*& node);
    void set_started(Node& node, bool started);
    void record(DWORD event, const std::string& instance_id);
    void answer_waiters();
    bool first_after(proto::u64 after, proto::WaitDeviceChangeReply& reply) const;

    Loop& loop_;
    std::vector<AdapterModel> adapters_;
    std::vector<Node> nodes_;  // devinst = index + 1; nodes are never removed
    std::deque<Change> changes_;
    proto::u64 generation_ = 1;
    std::map<ConnId, proto::u64> waiters_;
    std::vector<Observer> observers_;
};

}  // namespace hostd
