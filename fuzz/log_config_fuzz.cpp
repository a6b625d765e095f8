// Arbitrary text as the vendor code's logging configuration. The reader takes it or raises the
// errors its header names, and nothing else. What it takes holds together (at most the three
// handlers, in order, each of a known type), written back as a configuration it reads the same,
// and each handler, made over a string stream in place of its file, takes a record and writes
// one line, whatever its format and facility expression.
#include "zelutils/errors.h"
#include "zelutils/logger.h"
#include "zelutils/logrecord.h"

#include <boost/program_options/errors.hpp>
#include <boost/regex/pattern_except.hpp>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

using zelutils::LogHandlerSettings;
using zelutils::LogSettings;

bool same(const LogSettings& a, const LogSettings& b)
{
    if (a.threshold != b.threshold || a.handlers.size() != b.handlers.size())
        return false;
    for (std::size_t i = 0; i < a.handlers.size(); ++i) {
        const LogHandlerSettings &x = a.handlers[i], &y = b.handlers[i];
        if (x.index != y.index || x.type != y.type || x.file != y.file || x.format != y.format ||
            x.facility != y.facility || x.threshold != y.threshold)
            return false;
    }
    return true;
}

std::string written(const LogSettings& s)
{
    std::string text = "GateSeverity=" + std::string(zelutils::severityName(s.threshold)) + "\n";
    for (const LogHandlerSettings& h : s.handlers) {
        const std::string name = "Handler" + std::to_string(h.index) + ".";
        text += name + "Type=" + h.type + "\n";
        text += name + "GateSeverity=" + std::string(zelutils::severityName(h.threshold)) + "\n";
        for (const auto& [member, value] : {std::pair{"File", &h.file}, {"Format", &h.format}, {"GateFacility", &h.facility}})
            if (!value->empty())
                text += name + member + "=" + *value + "\n";
    }
    return text;
}

void make_and_use(const LogHandlerSettings& h)
{
    std::ostringstream out;
    try {
        zelutils::StreamHandler handler(out, h.facility, h.format, zelutils::ZelLogSeverity::Undef);
        handler.handle(zelutils::makeRecord("zelapi.fuzz", zelutils::ZelLogSeverity::Error, "fuzz.cpp", 7, "message"));
    } catch (const boost::regex_error&) {
        return;  // a facility expression that does not compile, raised when the handler is made
    }
    const std::string line = out.str();
    if (!line.empty() && (line.back() != '\n' || line.find('\n') != line.size() - 1))
        __builtin_trap();  // more or less than one line for one record
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    LogSettings settings;
    try {
        settings = zelutils::readLogSettings(in);
    } catch (const boost::program_options::error&) {
        return 0;
    } catch (const zelutils::logger_error&) {
        return 0;
    }
    int previous = -1;
    for (const LogHandlerSettings& h : settings.handlers) {
        if (h.index <= previous || h.index > 2 || (h.type != "Debug" && h.type != "File"))
            __builtin_trap();
        previous = h.index;
    }
    std::istringstream again(written(settings));
    if (!same(zelutils::readLogSettings(again), settings))
        __builtin_trap();
    for (const LogHandlerSettings& h : settings.handlers)
        make_and_use(h);
    return 0;
}
