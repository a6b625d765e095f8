// The stand-in for Windows' wireless configuration service "WZCSVC". Its process is a plain
// service process; what it decides lives here: when the service reaches RUNNING, and when an
// adapter starts while it runs, it takes up each started adapter's interface key
// SOFTWARE\Microsoft\WZCSVC\Parameters\Interfaces\{instance id} (creating it with ControlFlags
// 0x8000, as the real service does for an adapter it has not seen) and reads ControlFlags there.
// While it runs, it manages exactly the interfaces whose flags it read had bit 15 set; a change of
// the flags takes effect at its next start (which is how the suite hands the adapter over).
#pragma once

#include "hostd/devices.h"
#include "hostd/services.h"

#include <map>
#include <string>
#include <vector>

namespace hostd {

constexpr std::string_view wzc_service = "WZCSVC";
constexpr std::string_view wzc_interfaces_path =
    "SOFTWARE\\Microsoft\\WZCSVC\\Parameters\\Interfaces";
constexpr DWORD wzc_manage_flag = 0x8000;

class Wzc {
public:
    Wzc(Services& services, Devices& devices);

    void start();

    bool running() const { return running_; }
    // Whether the service manages the adapter with this NetCfgInstanceId now.
    bool manages(const std::string& instance_id) const;
    std::vector<proto::ManagedInterface> managed() const;

private:
    void service_state(const std::string& name, DWORD state);
    void device_changed(const Devices::Node& node, bool started);
    void take_up(const std::string& instance_id);

    Services& services_;
    Devices& devices_;
    bool running_ = false;
    std::map<std::string, proto::ManagedInterface> interfaces_;  // by upper-case id
};

}  // namespace hostd
