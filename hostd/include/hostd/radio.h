// The air around the machine: the networks of the scenario, as they come and go and as their
// signal changes over time, and the ad hoc cells the machine's own adapters start.
#pragma once

#include "hostd/loop.h"
#include "hostd/scenario.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hostd {

// A network as a listener hears it at one moment.
struct Heard {
    const Network* network;
    int rssi;
};

// Receiver levels (dBm): below `sensitivity_dbm` a network is not heard; association needs at
// least `associate_dbm`.
constexpr int sensitivity_dbm = -92;
constexpr int associate_dbm = -88;
// How the machine's adapters hear each other's cells (they sit side by side).
constexpr int neighbour_dbm = -40;

class Radio {
public:
    Radio(Scenario scenario, const MachineClock& clock);

    // A new scenario: its clock starts now; started cells are forgotten.
    void replace(Scenario scenario);
    const Scenario& scenario() const { return scenario_; }
    // The machine's time, by which the scenario runs.
    Clock::time_point now() const { return clock_.now(); }
    // Seconds of the scenario's clock at `t`.
    double seconds(Clock::time_point t) const;

    // The signal of a network at `t`; nullopt when it is not on the air or too weak to hear.
    std::optional<int> rssi(const Network& network, Clock::time_point t) const;
    // What a listener hears at `t`: every network on the air but its own cell, strongest first.
    std::vector<Heard> heard(Clock::time_point t, const std::string& listener) const;
    // The network with this BSSID (scenario or started cell), or nullptr.
    const Network* find(const Mac& bssid) const;

    // Ad hoc cells started by the machine's adapters, by owner (an adapter's id).
    const Network& start_cell(const std::string& owner, Network cell);
    void end_cell(const std::string& owner);
    bool owns_cell(const std::string& owner, const Mac& bssid) const;

private:
    const MachineClock& clock_;
    Scenario scenario_;
    Clock::time_point origin_;
    std::map<std::string, Network> cells_;
};

}  // namespace hostd
