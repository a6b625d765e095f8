/*
 * Converts severities to and from text and decides whether a severity passes a threshold.
 */
#include "zelutils/severity.h"

#include "zelutils/errors.h"

#include <boost/regex.hpp>

#include <array>
#include <string>
#include <utility>

namespace zelutils {

std::string_view severityName(ZelLogSeverity severity)
{
    switch (severity) {
    case ZelLogSeverity::Debug:
        return "Debug";
    case ZelLogSeverity::Info:
        return "Info";
    case ZelLogSeverity::Warn:
        return "Warn";
    case ZelLogSeverity::Error:
        return "Error";
    case ZelLogSeverity::Critical:
        return "Critical";
    case ZelLogSeverity::Undef:
        return "Undef";
    }
    // Reached only for values outside the listed enumerators.
    return "Undef";
}

ZelLogSeverity parseSeverity(std::string_view word)
{
    static const std::array<std::pair<const char*, ZelLogSeverity>, 6> words{{
        {"debug|4", ZelLogSeverity::Debug},
        {"info|3", ZelLogSeverity::Info},
        {"warn|2", ZelLogSeverity::Warn},
        {"error|1", ZelLogSeverity::Error},
        {"critical|0", ZelLogSeverity::Critical},
        {"undef|none|-1", ZelLogSeverity::Undef},
    }};
    for (const auto& [expression, severity] : words) {
        // Each entry is compiled on every call and matched whole, ignoring case. "DEBUG" and "4"
        // give Debug, and "none" and "-1" give Undef. Anything else, "debugging" included, raises
        // ConfigError.
        const boost::regex re(expression, boost::regex::perl | boost::regex::icase);
        if (boost::regex_match(word.begin(), word.end(), re))
            return severity;
    }
    throw logger_error(logger_error::ConfigError);
}

bool passesThreshold(ZelLogSeverity record, ZelLogSeverity threshold)
{
    // An Undef threshold lets everything through. Otherwise a record passes when its value, read
    // as unsigned 32-bit, is at least the threshold's.
    return threshold == ZelLogSeverity::Undef
        || static_cast<std::uint32_t>(record) >= static_cast<std::uint32_t>(threshold);
}

}  // namespace zelutils
