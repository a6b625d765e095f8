// One log call: what the handlers receive.
#pragma once

#include "zelutils/severity.h"

#include <cstdarg>
#include <ctime>
#include <string>
#include <string_view>

namespace zelutils {

struct LogRecord {
    std::tm time{};       // local calendar time when the record was made
    std::string facility;
    std::string file;     // source unit; empty when none
    int line = -1;        // -1 when none
    std::string message;
    ZelLogSeverity severity = ZelLogSeverity::Undef;
};

// A record stamped with the current local time.
LogRecord makeRecord(std::string_view facility, ZelLogSeverity severity, std::string_view file,
                     int line, std::string message);

// printf-style formatting into a bounded buffer. Raises std::runtime_error "Bad format string."
// when the result is empty or the format cannot be formatted.
std::string formatMessage(const char* format, std::va_list args);
std::string formatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zelutils
