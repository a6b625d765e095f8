/*
 * Models what a simulated radio hears. Scenario networks are heard at the level their RSSI curves
 * give for the time since origin_. Cells started by owners are heard by every other listener at
 * the fixed neighbour_dbm. replace() swaps the scenario and restarts time. The Network pointers
 * handed out by heard(), find() and start_cell() point into scenario_ and cells_, so replace() and
 * end_cell() leave them dangling.
 */
#include "hostd/radio.h"

#include <algorithm>

namespace hostd {

Radio::Radio(Scenario scenario, const MachineClock& clock)
    : clock_(clock), scenario_(std::move(scenario)), origin_(clock.now())
{
}

void Radio::replace(Scenario scenario)
{
    scenario_ = std::move(scenario);
    origin_ = clock_.now();
    cells_.clear();
}

double Radio::seconds(Clock::time_point t) const
{
    return std::chrono::duration<double>(t - origin_).count();
}

std::optional<int> Radio::rssi(const Network& network, Clock::time_point t) const
{
    // A started cell is recognised by address rather than by BSSID. It ignores timing and
    // sensitivity and is heard at neighbour_dbm.
    for (const auto& [owner, cell] : cells_)
        if (&cell == &network)
            return neighbour_dbm;
    const double s = seconds(t);
    // A network is heard only within [appears_s, disappears_s): with appears 5 and disappears 20,
    // it is silent at 4.9 s and again at 20 s.
    if (s < network.appears_s || (network.disappears_s && s >= *network.disappears_s))
        return std::nullopt;
    const int level = network.rssi.at(s);
    if (level < sensitivity_dbm)
        return std::nullopt;
    return level;
}

std::vector<Heard> Radio::heard(Clock::time_point t, const std::string& listener) const
{
    std::vector<Heard> out;
    for (const Network& n : scenario_.networks)
        if (auto level = rssi(n, t))
            out.push_back({&n, *level});
    for (const auto& [owner, cell] : cells_)
        if (owner != listener)
            out.push_back({&cell, neighbour_dbm});
    // Strongest first; among equal levels the stable sort keeps scenario networks in their order,
    // then cells in theirs.
    std::stable_sort(out.begin(), out.end(),
                     [](const Heard& a, const Heard& b) { return a.rssi > b.rssi; });
    return out;
}

const Network* Radio::find(const Mac& bssid) const
{
    for (const Network& n : scenario_.networks)
        if (n.bssid == bssid)
            return &n;
    for (const auto& [owner, cell] : cells_)
        if (cell.bssid == bssid)
            return &cell;
    return nullptr;
}

const Network& Radio::start_cell(const std::string& owner, Network cell)
{
    // Assignment replaces any cell the owner already had; the returned reference points into
    // cells_.
    return cells_[owner] = std::move(cell);
}

void Radio::end_cell(const std::string& owner)
{
    cells_.erase(owner);
}

bool Radio::owns_cell(const std::string& owner, const Mac& bssid) const
{
    auto it = cells_.find(owner);
    return it != cells_.end() && it->second.bssid == bssid;
}

}  // namespace hostd
