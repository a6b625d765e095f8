// Logger::configure: the logging configuration file.
#include "zelutils/logger.h"

#include "zelutils/errors.h"

#include <boost/program_options.hpp>

#include <array>
#include <iostream>
#include <istream>
#include <vector>

namespace zelutils {

namespace po = boost::program_options;

namespace {

constexpr std::array<const char*, 3> handlerNames{"Handler0", "Handler1", "Handler2"};
constexpr std::array<const char*, 3> handlerWords{"zero", "one", "two"};

po::options_description configurationOptions()
{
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
    return it == values.end() ? std::string() : it->second.as<std::string>();
}

ZelLogSeverity severity(const po::variables_map& values, const std::string& name)
{
    auto it = values.find(name);
    return it == values.end() ? ZelLogSeverity::Undef : parseSeverity(it->second.as<std::string>());
}

// The handler that Handler<n>'s names describe; empty when it has no Type and nothing else.
std::shared_ptr<LogHandler> makeHandler(const po::variables_map& values, const std::string& name)
{
    if (!values.count(name + ".Type")) {
        for (const char* member : {".GateSeverity", ".Format", ".File", ".GateFacility"})
            if (values.count(name + member))
                throw logger_error(logger_error::ConfigNoType);
        return nullptr;
    }
    const std::string type = text(values, name + ".Type");
    const std::string file = text(values, name + ".File");
    const std::string facility = text(values, name + ".GateFacility");
    const std::string format = text(values, name + ".Format");
    const ZelLogSeverity threshold = severity(values, name + ".GateSeverity");
    if (type == "Debug")
        return std::make_shared<DebugHandler>(facility, format, threshold);
    if (type != "File")
        throw logger_error(logger_error::ConfigBadType);
    if (file == "stdout")
        return std::make_shared<StreamHandler>(std::cout, facility, format, threshold);
    if (file == "stderr")
        return std::make_shared<StreamHandler>(std::cerr, facility, format, threshold);
    return std::make_shared<FileHandler>(file, facility, format, threshold);
}

}  // namespace

void Logger::configure(std::istream& input)
{
    po::variables_map values;
    po::store(po::parse_config_file(input, configurationOptions()), values);

    std::lock_guard guard(lock_);
    threshold_ = severity(values, "GateSeverity");
    handlers_.clear();

    std::vector<std::shared_ptr<LogHandler>> created;
    for (const char* name : handlerNames)
        if (auto handler = makeHandler(values, name))
            created.push_back(std::move(handler));
    for (auto& handler : created)
        addHandler(std::move(handler));
}

}  // namespace zelutils
