/*
 * Keeps a threshold and a set of handlers keyed by integer cookies behind one lock, plus a
 * process-wide slot holding the current logger. log and logBinary take a shared copy of the
 * current logger, build a record with makeRecord and call dispatch. dispatch drops records below
 * the logger's threshold and gives the rest to each handler in cookie order, and each handler then
 * applies its own filter. Because callers hold their own shared_ptr, a logger replaced during a
 * call stays alive until that call ends.
 */
#include "zelutils/logger.h"

#include "zelutils/errors.h"

#include <algorithm>
#include <cstdarg>
#include <utility>

namespace zelutils {

void Logger::setThreshold(ZelLogSeverity threshold)
{
    std::lock_guard guard(lock_);
    threshold_ = threshold;
}

ZelLogSeverity Logger::threshold() const
{
    std::lock_guard guard(lock_);
    return threshold_;
}

int Logger::addHandler(std::shared_ptr<LogHandler> handler)
{
    std::lock_guard guard(lock_);
    // A new cookie is one past the largest in use. With 0, 1 and 2 registered, removing 1 and then
    // adding gives 3, while removing 2 and then adding gives 2 again.
    const int cookie = handlers_.empty() ? 0 : handlers_.rbegin()->first + 1;
    handlers_.emplace(cookie, std::move(handler));
    return cookie;
}

void Logger::removeHandler(int cookie)
{
    std::lock_guard guard(lock_);
    // An unknown or already removed cookie raises BadCookie.
    if (handlers_.erase(cookie) == 0)
        throw logger_error(logger_error::BadCookie);
}

std::size_t Logger::handlerCount() const
{
    std::lock_guard guard(lock_);
    return handlers_.size();
}

void Logger::dispatch(const LogRecord& record)
{
    std::lock_guard guard(lock_);
    if (!passesThreshold(record.severity, threshold_))
        return;
    // Handlers run with the logger's lock held, so one logger hands records to its handlers one at
    // a time.
    for (auto& [cookie, handler] : handlers_)
        handler->handle(record);
}

// Returns true only when the logger's threshold passes and at least one handler accepts the
// facility and severity. With no handlers it returns false. This lets a caller skip building a
// costly message.
bool Logger::wants(std::string_view facility, ZelLogSeverity severity) const
{
    std::lock_guard guard(lock_);
    if (!passesThreshold(severity, threshold_))
        return false;
    return std::any_of(handlers_.begin(), handlers_.end(),
                       [&](const auto& entry) { return entry.second->accepts(facility, severity); });
}

namespace {

struct Holder {
    std::mutex lock;
    std::shared_ptr<Logger> logger;
};

// First used when a logger is installed; a library installs its logger while it loads, so the
// holder is destroyed only after the library's unload code has logged its last line.
Holder& holder()
{
    static Holder instance;
    return instance;
}

}  // namespace

void installLogger(std::shared_ptr<Logger> logger)
{
    // A null argument installs a fresh default Logger rather than leaving the slot empty.
    if (!logger)
        logger = std::make_shared<Logger>();
    Holder& h = holder();
    std::shared_ptr<Logger> previous;
    {
        std::lock_guard guard(h.lock);
        previous = std::exchange(h.logger, std::move(logger));
    }
    // previous is released outside the holder's lock: its handlers may close files.
}

std::shared_ptr<Logger> currentLogger()
{
    Holder& h = holder();
    std::lock_guard guard(h.lock);
    return h.logger;
}

std::shared_ptr<Logger> globalLogger()
{
    auto logger = currentLogger();
    // currentLogger returns null when no logger is installed; this variant turns that into
    // NoGlobalLogger.
    if (!logger)
        throw logger_error(logger_error::NoGlobalLogger);
    return logger;
}

void log(std::string_view facility, ZelLogSeverity severity, std::string_view file, int line,
         const char* format, ...)
{
    auto logger = currentLogger();
    // Without a logger, the arguments are never read or formatted.
    if (!logger)
        return;
    std::va_list args;
    va_start(args, format);
    std::string message;
    try {
        message = formatMessage(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    logger->dispatch(makeRecord(facility, severity, file, line, std::move(message)));
}

void logBinary(ZelLogSeverity severity, std::string_view file, int line,
               std::span<const std::uint8_t> bytes, MaskedRange masked)
{
    auto logger = currentLogger();
    // The hex dump is built only if some handler would take a "nil" record at this severity.
    if (!logger || !logger->wants("nil", severity))
        return;
    logger->dispatch(makeRecord("nil", severity, file, line, hexDump(bytes, masked)));
}

void logBinary(ZelLogSeverity severity, std::string_view file, int line, const void* address,
               std::size_t length)
{
    logBinary(severity, file, line, {static_cast<const std::uint8_t*>(address), length});
}

}  // namespace zelutils
