// Logger::configure: the logging configuration file.
#include "zelutils/logger.h"

#include "logformat.h"
#include "zelutils/errors.h"

#include <boost/program_options.hpp>

#include <array>
#include <iostream>
#include <istream>
#include <optional>
#include <vector>

namespace zelutils {

namespace po = boost::program_options;

namespace {

// Positions 0..2 are the n of Handler<n>; handlerWords only feeds the option descriptions.
constexpr std::array<const char*, 3> handlerNames{"Handler0", "Handler1", "Handler2"};
constexpr std::array<const char*, 3> handlerWords{"zero", "one", "two"};

po::options_description configurationOptions()
{
    // parse_config_file rejects names that are not registered here. A [Handler0] section's
    // Type=... arrives as "Handler0.Type".
    po::options_description options;
    options.add_options()("GateSeverity", po::value<std::string>(), "Threshold severity");
    for (std::size_t i = 0; i < handlerNames.size(); ++i) {
        const std::string name = handlerNames[i];
        const std::string word = handlerWords[i];
        options.add_options()
            ((name + ".GateSeverity").c_str(), po::value<std::string>(),
             ("Threshold severity for handler " + word).c_str())
            ((name + ".Format").c_str(), po::value<std::string>(),
             ("Format string for handler " + word).c_str())
            ((name + ".Type").c_str(), po::value<std::string>(),
             ("Type for handler " + word).c_str())
            ((name + ".File").c_str(), po::value<std::string>(),
             ("File for handler " + word).c_str())
            ((name + ".GateFacility").c_str(), po::value<std::string>(),
             ("Facility regex handler " + word).c_str());
    }
    return options;
}

std::string text(const po::variables_map& values, const std::string& name)
{
    auto it = values.find(name);
    // An absent option reads as empty; for Format that means the default format, for GateFacility
    // all facilities.
    return it == values.end() ? std::string() : it->second.as<std::string>();
}

ZelLogSeverity severity(const po::variables_map& values, const std::string& name)
{
    auto it = values.find(name);
    // An absent severity is Undef (no threshold). A present word goes through parseSeverity, which
    // raises ConfigError for an unknown word.
    return it == values.end() ? ZelLogSeverity::Undef : parseSeverity(it->second.as<std::string>());
}

// Handler<n>'s settings; nothing when it has no Type and nothing else.
std::optional<LogHandlerSettings> handlerSettings(const po::variables_map& values, int index)
{
    const std::string name = handlerNames[std::size_t(index)];
    // Settings for a handler with no Type are an error, not ignored.
    if (!values.count(name + ".Type")) {
        for (const char* member : {".GateSeverity", ".Format", ".File", ".GateFacility"})
            if (values.count(name + member))
                throw logger_error(logger_error::ConfigNoType);
        return std::nullopt;
    }
    LogHandlerSettings settings{index, text(values, name + ".Type"), text(values, name + ".File"),
                                text(values, name + ".Format"), text(values, name + ".GateFacility"),
                                severity(values, name + ".GateSeverity")};
    // An exact, case-sensitive match.
    if (settings.type != "Debug" && settings.type != "File")
        throw logger_error(logger_error::ConfigBadType);
    // A format that cannot be expanded would raise from every log call later; a record with
    // every field set makes each directive's conversion checked now.
    if (!settings.format.empty())
        expandFormat(settings.format, makeRecord("zelutils", ZelLogSeverity::Info, "logconfig", 1, ""));
    return settings;
}

std::shared_ptr<LogHandler> makeHandler(const LogHandlerSettings& s)
{
    if (s.type == "Debug")
        return std::make_shared<DebugHandler>(s.facility, s.format, s.threshold);
    // The File value is looked at only for File handlers; a Debug handler ignores it.
    if (s.file == "stdout")
        return std::make_shared<StreamHandler>(std::cout, s.facility, s.format, s.threshold);
    if (s.file == "stderr")
        return std::make_shared<StreamHandler>(std::cerr, s.facility, s.format, s.threshold);
    // A file that cannot be opened raises nothing here; the handler simply writes nothing.
    return std::make_shared<FileHandler>(s.file, s.facility, s.format, s.threshold);
}

po::variables_map readOptions(std::istream& input)
{
    po::variables_map values;
    po::store(po::parse_config_file(input, configurationOptions()), values);
    return values;
}

}  // namespace

LogSettings readLogSettings(std::istream& input)
{
    const po::variables_map values = readOptions(input);
    // Runs the same checks as configure, but makes no handler, so the facility expression is not
    // compiled.
    LogSettings settings{severity(values, "GateSeverity"), {}};
    for (int index = 0; index < int(handlerNames.size()); ++index)
        if (auto handler = handlerSettings(values, index))
            settings.handlers.push_back(std::move(*handler));
    return settings;
}

void Logger::configure(std::istream& input)
{
    // Reading happens before the lock is taken, so a parse error leaves the logger untouched.
    const po::variables_map values = readOptions(input);

    std::lock_guard guard(lock_);
    // The threshold is replaced and the handlers are dropped before any handler section is
    // checked. A later throw leaves the new threshold and no handlers.
    threshold_ = severity(values, "GateSeverity");
    handlers_.clear();

    // All handlers are made before any is added, so a failing one (for example a bad facility
    // expression) adds none.
    std::vector<std::shared_ptr<LogHandler>> created;
    for (int index = 0; index < int(handlerNames.size()); ++index)
        if (auto handler = handlerSettings(values, index))
            created.push_back(makeHandler(*handler));
    // lock_ is recursive, so addHandler can lock again. With handlers_ cleared, cookies run 0, 1,
    // … in order: Handler1 and Handler2 alone get 0 and 1.
    for (auto& handler : created)
        addHandler(std::move(handler));
}

}  // namespace zelutils
