// Log severities of the vendor code: bit values whose order is their order of importance.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelutils {

enum class ZelLogSeverity : std::uint32_t {
    Debug = 1,
    Info = 2,
    Warn = 4,
    Error = 128,
    Critical = 256,
    Undef = 512,  // as a threshold: no threshold
};

// "Debug", "Info", "Warn", "Error", "Critical" or "Undef".
std::string_view severityName(ZelLogSeverity severity);

// Reads a configuration word: the whole word, without regard to case, against "debug|4",
// "info|3", "warn|2", "error|1", "critical|0" and "undef|none|-1" in that order.
// Raises logger_error ConfigError for any other word.
ZelLogSeverity parseSeverity(std::string_view word);

// True when a record of this severity passes the threshold (Undef lets everything through).
bool passesThreshold(ZelLogSeverity record, ZelLogSeverity threshold);

}  // namespace zelutils
