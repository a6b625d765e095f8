// Arbitrary text to the scenario reader: it reads the scenario or refuses it with a
// ScenarioError, and never does anything else.
#include "hostd/scenario.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const hostd::Scenario s =
            hostd::parse_scenario(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.json");
        // What was read holds together: every curve answers, every network has a name.
        for (const hostd::Network& n : s.networks) {
            if (n.ssid.empty() || n.ssid.size() > 32 || n.rssi.points.empty())
                __builtin_trap();
            (void)n.rssi.at(1e6);
        }
    } catch (const hostd::ScenarioError&) {
    }
    return 0;
}
