// The built-in radio scenario with short timings: the networks the programs ship, without the
// seconds a real radio takes to scan, associate and hand out an address. Whole-program tests load
// it into their machine; the first-run test keeps the real timings.
#pragma once

#include "testing/paths.h"
#include "testing/run_program.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace orbx_testing {

inline constexpr const char* fast_timing =
    R"("timing": {"scan_ms": 400, "associate_ms": 10, "dhcp_ms": 20, "beacon_check_ms": 20})";

inline std::string fast_builtin_scenario()
{
    std::ifstream in(std::filesystem::path(source_path("data/default-scenario.json")));
    const std::string shipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::regex_replace(shipped, std::regex(R"("timing"\s*:\s*\{[^}]*\})"), fast_timing);
}

// Writes the fast scenario beside the host root and loads it with orbx-host; true on success.
inline bool load_fast_builtin_scenario(const std::filesystem::path& scratch)
{
    const std::filesystem::path file = scratch / "fast-scenario.json";
    std::ofstream(file) << fast_builtin_scenario();
    return run_program(built("orbx-host"), {"scenario", "load", file.string()}).code == 0;
}

}  // namespace orbx_testing
