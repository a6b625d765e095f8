/*
 * Keeps the registry ControlFlags of each started network device's interface, but only while the
 * service named by wzc_service runs; entries are keyed by the upper-cased instance id. start()
 * hooks service and device changes. service_state() fills the map from the started devices when
 * the service comes up and empties it otherwise. device_changed() adds or drops one entry, and
 * manages() and managed() answer only while running_ holds.
 */
#include "hostd/wzc.h"

#include "reg.h"
#include "winhost/error.h"
#include "winhost/service.h"

namespace hostd {

using namespace winhost;

Wzc::Wzc(Services& services, Devices& devices) : services_(services), devices_(devices) {}

void Wzc::start()
{
    services_.observe(
        [this](const std::string& name, DWORD state) { service_state(name, state); });
    devices_.observe([this](const Devices::Node& node, bool started) {
        device_changed(node, started);
    });
    // This picks up a service that is already running at start without waiting for a change.
    if (services_.state_of(std::string(wzc_service)) == SERVICE_RUNNING)
        service_state(std::string(wzc_service), SERVICE_RUNNING);
}

bool Wzc::manages(const std::string& instance_id) const
{
    if (!running_)
        return false;
    auto it = interfaces_.find(upper(instance_id));
    return it != interfaces_.end() && (it->second.control_flags & wzc_manage_flag) != 0;
}

std::vector<proto::ManagedInterface> Wzc::managed() const
{
    std::vector<proto::ManagedInterface> out;
    if (!running_)
        return out;
    for (auto& [key, i] : interfaces_)
        if (i.control_flags & wzc_manage_flag)
            out.push_back(i);
    return out;
}

void Wzc::service_state(const std::string& name, DWORD state)
{
    // The name is upper-cased before comparing, so it matches only if wzc_service itself is
    // spelled in upper case.
    if (upper(name) != wzc_service)
        return;
    const bool now_running = state == SERVICE_RUNNING;
    // Any state other than SERVICE_RUNNING counts as stopped; a repeat of the same side changes
    // nothing and keeps the map.
    if (now_running == running_)
        return;
    running_ = now_running;
    interfaces_.clear();
    if (!running_)
        return;
    for (const Devices::Node* node : devices_.started_nodes())
        take_up(node->net_cfg_instance_id);
}

void Wzc::device_changed(const Devices::Node& node, bool started)
{
    // A device without a NetCfgInstanceId has no interface key, so it is ignored on both plug and
    // unplug.
    if (!running_ || node.net_cfg_instance_id.empty())
        return;
    if (started)
        take_up(node.net_cfg_instance_id);
    else
        interfaces_.erase(upper(node.net_cfg_instance_id));
}

void Wzc::take_up(const std::string& instance_id)
{
    if (instance_id.empty())
        return;
    Key key;
    if (key.create(std::string(wzc_interfaces_path) + "\\" + instance_id) != ERROR_SUCCESS)
        return;
    auto flags = key.dword("ControlFlags");
    // An interface with no ControlFlags is given the manage flag and the value is written back, so
    // it counts as managed from then on.
    if (!flags) {
        flags = wzc_manage_flag;
        key.set_dword("ControlFlags", *flags);
    }
    // The entry is stored under the upper-cased id, so lookups ignore letter case, but it keeps
    // the id as given.
    interfaces_[upper(instance_id)] = {instance_id, *flags};
}

}  // namespace hostd
