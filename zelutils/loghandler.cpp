/*
 * LogHandler filters records by an optional facility regex and a threshold, expands its format for
 * each record it passes, and hands the text to write. DebugHandler sends lines to winhost debug
 * output, StreamHandler to a stream it only refers to, and FileHandler to an ofstream it owns and
 * lends to StreamHandler.
 */
#include "zelutils/loghandler.h"

#include "logformat.h"

#include "winhost/debug.h"

#include <ostream>

namespace zelutils {

LogHandler::LogHandler(const std::string& facility, std::string format, ZelLogSeverity threshold)
    : format_(format.empty() ? std::string(defaultLogFormat) : std::move(format)),
      threshold_(threshold)
{
    // An empty facility leaves no regex, so every facility is accepted. A malformed expression
    // makes boost throw here, from the constructor.
    if (!facility.empty())
        facility_.emplace(facility, boost::regex::perl);
    prepareFormatExpansion();
}

bool LogHandler::accepts(std::string_view facility, ZelLogSeverity severity) const
{
    // The whole facility must match: a handler for "net" does not accept "network".
    if (facility_ && !boost::regex_match(facility.begin(), facility.end(), *facility_))
        return false;
    return passesThreshold(severity, threshold_);
}

void LogHandler::handle(const LogRecord& record)
{
    if (passes(record))
        write(expandFormat(format_, record));
}

void DebugHandler::write(const std::string& text) { winhost::OutputDebugString(text + "\n"); }

StreamHandler::StreamHandler(std::ostream& stream, const std::string& facility,
                             std::string format, ZelLogSeverity threshold)
    : LogHandler(facility, std::move(format), threshold), stream_(stream)
{
}

void StreamHandler::write(const std::string& text)
{
    // Flushed per line so that the lines before a crash are kept.
    stream_ << text << '\n' << std::flush;
}

FileHandler::FileHandler(const std::filesystem::path& path, const std::string& facility,
                         std::string format, ZelLogSeverity threshold)
    : FileHandler(std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc),
                  facility, std::move(format), threshold)
{
}

FileHandler::FileHandler(std::unique_ptr<std::ofstream> file, const std::string& facility,
                         std::string format, ZelLogSeverity threshold)
    : StreamHandler(*file, facility, std::move(format), threshold), file_(std::move(file))
{
}

}  // namespace zelutils
