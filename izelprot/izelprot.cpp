// The program: command line, logging, the operation and the exit code.
#include "izelprot.h"

#include "zelutils/errors.h"
#include "zelutils/logger.h"
#include "zelutils/loghandler.h"
#include "zelutils/severity.h"
#include "zelutils/winutils.h"

#include "winhost/message_box.h"

#include <boost/program_options.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>

namespace izelprot {

namespace po = boost::program_options;
using zelutils::ZelLogSeverity;

namespace {

// This text opens the help box, followed by the option table. The tests match its first line
// exactly.
constexpr const char* banner =
    "izelprot -- Install the Zelta Networks Protocol Driver\n\nThis program is meant to be "
    "packaged into a Windows Installer\ndatabase as a custom action.  It will install the Zelta "
    "Networks\nProtocol Driver along with it's associated Windows Service. A\nreference count "
    "is maintaned so that multiple applications may\nsafely coexist.\n";

// The lock timeout used when --lock-timeout is absent, in milliseconds; it also serves as the
// option's declared default.
constexpr winhost::DWORD defaultLockTimeoutMs = 2000;

enum class Operation { Install, Uninstall };

struct Options {
    bool help = false;
    // Filled from the option's declared default, so it always holds a value even when the option
    // is absent.
    winhost::DWORD lockTimeoutMs = defaultLockTimeoutMs;
    std::optional<std::string> logFile;
    // Undef means no --verbosity was given. It is handed to the file handler as the threshold as
    // it stands.
    ZelLogSeverity verbosity = ZelLogSeverity::Undef;
    // Left empty when no operation is given; runOperation then fails with exit code 1 rather than
    // a parse error.
    std::optional<Operation> operation;
};

// Raised by the allocator when memory runs out, with the text the installer's logs know.
class allocation_failure : public std::bad_alloc {
public:
    // A fixed text, so that an out-of-memory failure always logs the same message.
    const char* what() const noexcept override { return "bad allocation"; }
};

// Installed as the new-handler, so an allocation failure raises a std::exception. programMain
// catches it and returns exit code 1.
[[noreturn]] void onOutOfMemory()
{
    throw allocation_failure();
}

po::options_description describeOptions()
{
    po::options_description options("Options");
    // lock-timeout is parsed as unsigned, so a value such as "soon" raises a po::error, which
    // gives exit code 2.
    options.add_options()
        ("help", "Print a usage message & exit.")
        ("lock-timeout", po::value<unsigned>()->default_value(defaultLockTimeoutMs),
         "Optional timeout for acquiring Service Database locks (in milliseconds, defaults to 2 "
         "seconds)")
        ("log-file", po::value<std::string>(),
         "Optional path (relative or absolute) to a log file.")
        ("verbosity", po::value<std::string>(),
         "Verbosity at which to log to the log file.  This may be one of, in decreasing "
         "verbosity, 'debug', 'info', 'warn', 'error', or 'critical'.")
        ("operation", po::value<std::string>(),
         "Action to be performed.  This may be one of 'install' or 'uninstall'.  Note that this "
         "may be specified as an argument, as well (e.g. 'izelprot install').");
    return options;
}

Options parseCommandLine(int argc, const char* const* argv, const po::options_description& described)
{
    po::positional_options_description positional;
    // A single bare word fills "operation". A second bare word, as in "install uninstall", makes
    // the parser raise, which gives exit code 2.
    positional.add("operation", 1);
    po::variables_map values;
    po::store(po::command_line_parser(argc, argv).options(described).positional(positional).run(),
              values);
    // notify runs after store, so the declared default for lock-timeout is in values before it is
    // read below.
    po::notify(values);

    Options options;
    options.help = values.count("help") != 0;
    // This read is always safe because lock-timeout has a default value.
    options.lockTimeoutMs = values["lock-timeout"].as<unsigned>();
    if (values.count("log-file")) {
        const std::string path = values["log-file"].as<std::string>();
        // An empty value such as "--log-file ''" passes the parser, so it is rejected here with
        // exit code 2.
        if (path.empty())
            throw po::error("Failed to read path");
        options.logFile = path;
    }
    if (values.count("verbosity")) {
        const std::string word = values["verbosity"].as<std::string>();
        try {
            // parseSeverity's logger_error is turned into a po::error, so that a bad word gets
            // exit code 2 like other option errors.
            options.verbosity = zelutils::parseSeverity(word);
        } catch (const zelutils::logger_error&) {
            throw po::error(word + " is unknown");
        }
    }
    if (values.count("operation")) {
        const std::string word = values["operation"].as<std::string>();
        // Matching is exact and case-sensitive; any other word ends the run with exit code 2.
        if (word == "install")
            options.operation = Operation::Install;
        else if (word == "uninstall")
            options.operation = Operation::Uninstall;
        else
            throw po::error(word + " is unknown");
    }
    return options;
}

void showUsage(const po::options_description& described)
{
    std::ostringstream text;
    text << banner << "\n" << described;
    // The usage text goes to a message box and not to standard output, under the caption
    // "izelprot".
    winhost::MessageBox(nullptr, text.str().c_str(), "izelprot", winhost::MB_ICONINFORMATION);
}

void setUpLogging(const Options& options)
{
    auto logger = std::make_shared<zelutils::Logger>();
    // The logger passes everything, and each handler filters by its own level: the debug output
    // takes Debug and up, standard output takes Warn and up with the message only, and the file
    // takes the chosen verbosity.
    logger->setThreshold(ZelLogSeverity::Undef);
    logger->addHandler(std::make_shared<zelutils::DebugHandler>(".*", "", ZelLogSeverity::Debug));
    logger->addHandler(std::make_shared<zelutils::StreamHandler>(std::cout, ".*", "%(m)",
                                                                 ZelLogSeverity::Warn));
    if (options.logFile) {
        auto file = std::make_shared<zelutils::FileHandler>(
            *options.logFile, ".*", "0x%(p-08x) [%(s-- 8s)]: %(m)", options.verbosity);
        // A file that cannot be opened fails the run with exit code 1 before any operation starts.
        if (!file->isOpen())
            throw std::runtime_error("The log file '" + *options.logFile +
                                     "' cannot be opened for writing");
        logger->addHandler(std::move(file));
    }
    // The logger is installed only once every handler is attached.
    zelutils::installLogger(std::move(logger));
    zelutils::setHelperLogFacility("zelutils.winutils");
}

void runOperation(const Options& options)
{
    // A missing operation is a runtime error and not an option error, so it gives exit code 1.
    if (!options.operation)
        throw std::runtime_error("No operation was given; it may be 'install' or 'uninstall'");
    switch (*options.operation) {
    case Operation::Install:
        install(options.lockTimeoutMs);
        return;
    case Operation::Uninstall:
        uninstall(options.lockTimeoutMs);
        return;
    }
}

}  // namespace

int programMain(int argc, const char* const* argv)
{
    // The handler is set first, so that even allocations made while parsing raise
    // allocation_failure.
    std::set_new_handler(onOutOfMemory);
    // The resources are registered before any step that looks up the carried image or the strings.
    zelutils::setProgramResources(&izelprotResources());
    try {
        const po::options_description described = describeOptions();
        const Options options = parseCommandLine(argc, argv, described);
        // --help wins over any operation given with it. It returns before logging is set up, so
        // nothing on the machine is changed.
        if (options.help) {
            showUsage(described);
            return 0;
        }
        setUpLogging(options);
        runOperation(options);
        return 0;
    } catch (const po::error& e) {
        std::fprintf(stderr, "izelprot: %s\n", e.what());
        ZEL_LOG(logFacility, ZelLogSeverity::Error, "Program options error: %s.", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "izelprot: %s\n", e.what());
        ZEL_LOG(logFacility, ZelLogSeverity::Critical, "Fatal error in izelprot: %s.", e.what());
        return 1;
    }
}

}  // namespace izelprot
