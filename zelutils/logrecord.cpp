/*
 * Builds log records stamped with the local time of their creation. It also turns a printf-style
 * format and its arguments into a std::string, retrying once in a larger buffer when the first is
 * too small.
 */
#include "zelutils/logrecord.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace zelutils {

LogRecord makeRecord(std::string_view facility, ZelLogSeverity severity, std::string_view file,
                     int line, std::string message)
{
    LogRecord record;
    const std::time_t now = std::time(nullptr);
    // localtime_r fills the record's own tm instead of a shared static one.
    localtime_r(&now, &record.time);
    record.facility = facility;
    record.file = file;
    record.line = line;
    record.message = std::move(message);
    record.severity = severity;
    return record;
}

namespace {

int formatInto(std::vector<char>& buffer, const char* format, std::va_list args)
{
    std::va_list copy;
    // A va_list that vsnprintf has read cannot be read again. formatMessage may format twice, so
    // each attempt works on a copy.
    va_copy(copy, args);
    const int length = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    return length;
}

}  // namespace

std::string formatMessage(const char* format, std::va_list args)
{
    // A first try in a small buffer; a longer text goes to a buffer doubled until it fits.
    std::vector<char> buffer(512);
    int length = formatInto(buffer, format, args);
    // vsnprintf reports the full length even when it truncates, and the buffer must also hold the
    // terminator, so 511 characters fit in 512 but 512 do not. A 700-character text gets a
    // 1024-byte buffer; exactly 1024 characters get 2048.
    if (length >= 0 && static_cast<std::size_t>(length) >= buffer.size()) {
        std::size_t size = 1024;
        while (size <= static_cast<std::size_t>(length))
            size *= 2;
        buffer.assign(size, '\0');
        length = formatInto(buffer, format, args);
    }
    // An encoding error and an empty result both raise runtime_error, so formatting "" fails.
    if (length <= 0)
        throw std::runtime_error("Bad format string.");
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string formatMessage(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    try {
        std::string text = formatMessage(format, args);
        va_end(args);
        return text;
    } catch (...) {
        va_end(args);
        throw;
    }
}

}  // namespace zelutils
