// The logger: a severity threshold and the handlers it passes records to; and the process-wide
// logger that log() writes to.
#pragma once

#include "zelutils/hexdump.h"
#include "zelutils/loghandler.h"
#include "zelutils/logrecord.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelutils {

// What a configuration text asks for (the syntax Logger::configure reads), read and checked
// but nothing made: the threshold, and each Handler<n> that has a Type, in n's order.
struct LogHandlerSettings {
    int index;             // n of Handler<n>
    std::string type;      // "Debug" or "File"
    std::string file;      // a path, or "stdout" or "stderr"
    std::string format;    // empty for the default format
    std::string facility;  // a regular expression over facility names; empty for all
    ZelLogSeverity threshold;
};
struct LogSettings {
    ZelLogSeverity threshold;
    std::vector<LogHandlerSettings> handlers;
};
// Raises what configure raises, but for a facility expression that does not compile: that is
// found when the handler is made.
LogSettings readLogSettings(std::istream& text);

class Logger {
public:
    void setThreshold(ZelLogSeverity threshold);
    ZelLogSeverity threshold() const;

    // Adds a handler and returns its cookie: one more than the largest present, 0 for the first.
    int addHandler(std::shared_ptr<LogHandler> handler);
    // Raises logger_error BadCookie for a cookie that is not present.
    void removeHandler(int cookie);
    std::size_t handlerCount() const;

    // Replaces the threshold and the handlers from a configuration text (the program-options
    // configuration-file syntax; names GateSeverity and Handler0..2.{Type, File, Format,
    // GateSeverity, GateFacility}). Raises the options reader's errors and logger_error
    // ConfigError, ConfigNoType, ConfigBadType and BadFormatString (a Format that cannot be
    // expanded).
    void configure(std::istream& text);

    // Drops a record below the threshold, else gives it to each handler in cookie order. The
    // logger's lock is held throughout, so lines of different threads never interleave.
    void dispatch(const LogRecord& record);
    // Whether a record of that facility and severity would reach a handler; lets a caller skip
    // building a costly message nobody reads.
    bool wants(std::string_view facility, ZelLogSeverity severity) const;

private:
    mutable std::recursive_mutex lock_;
    ZelLogSeverity threshold_ = ZelLogSeverity::Undef;
    std::map<int, std::shared_ptr<LogHandler>> handlers_;
};

// Installs the process-wide logger; an empty pointer installs the framework's own empty logger
// (no handlers) in its place.
void installLogger(std::shared_ptr<Logger> logger);
// The process-wide logger; empty until one is installed.
std::shared_ptr<Logger> currentLogger();
// The same, raising logger_error NoGlobalLogger while none is installed.
std::shared_ptr<Logger> globalLogger();

// Builds a record from a printf-style message and dispatches it to the process-wide logger;
// does nothing while none is installed.
void log(std::string_view facility, ZelLogSeverity severity, std::string_view file, int line,
         const char* format, ...) __attribute__((format(printf, 5, 6)));

// A record of facility "nil" whose message is the hex dump of the bytes, masked bytes hidden;
// the dump is made only when a handler would take it.
void logBinary(ZelLogSeverity severity, std::string_view file, int line,
               std::span<const std::uint8_t> bytes, MaskedRange masked = {});
void logBinary(ZelLogSeverity severity, std::string_view file, int line, const void* address,
               std::size_t length);

}  // namespace zelutils

// The vendor code's log call, with the caller's source position.
#define ZEL_LOG(facility, severity, ...) \
    ::zelutils::log((facility), (severity), ::zelutils::sourceUnit(__FILE__), __LINE__, __VA_ARGS__)
