// Log handlers: each chooses records by facility and severity, formats them and writes the text.
#pragma once

#include "zelutils/logrecord.h"

#include <boost/regex.hpp>

#include <filesystem>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelutils {

class LogHandler {
public:
    // facility: a regular expression that must match the whole facility; empty accepts all.
    // format: the directives of expandFormat; empty means defaultLogFormat.
    LogHandler(const std::string& facility, std::string format, ZelLogSeverity threshold);
    virtual ~LogHandler() = default;
    LogHandler(const LogHandler&) = delete;
    LogHandler& operator=(const LogHandler&) = delete;

    // Writes the record when it passes both gates. Raises logger_error for a bad format.
    virtual void handle(const LogRecord& record);

    bool passes(const LogRecord& record) const { return accepts(record.facility, record.severity); }
    bool accepts(std::string_view facility, ZelLogSeverity severity) const;
    const std::string& format() const { return format_; }

protected:
    virtual void write(const std::string& text) = 0;

private:
    std::optional<boost::regex> facility_;
    std::string format_;
    ZelLogSeverity threshold_;
};

// The text and a newline through the debugger output.
class DebugHandler : public LogHandler {
public:
    using LogHandler::LogHandler;

protected:
    void write(const std::string& text) override;
};

// The text and a newline on a stream the handler does not own (standard output or error).
class StreamHandler : public LogHandler {
public:
    StreamHandler(std::ostream& stream, const std::string& facility, std::string format,
                  ZelLogSeverity threshold);

protected:
    void write(const std::string& text) override;

private:
    std::ostream& stream_;
};

// A StreamHandler on a file it opens for writing, truncating it. A file that cannot be opened
// leaves a handler that writes nothing.
class FileHandler : public StreamHandler {
public:
    FileHandler(const std::filesystem::path& path, const std::string& facility,
                std::string format, ZelLogSeverity threshold);

    bool isOpen() const { return file_->is_open(); }

private:
    FileHandler(std::unique_ptr<std::ofstream> file, const std::string& facility,
                std::string format, ZelLogSeverity threshold);

    std::unique_ptr<std::ofstream> file_;
};

}  // namespace zelutils
