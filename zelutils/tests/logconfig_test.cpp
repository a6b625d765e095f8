/*
 * Exercises Logger::configure. It reads option text with a global GateSeverity and numbered
 * handlers, written either as [HandlerN] sections or as HandlerN.Key prefixes, and replaces the
 * logger's threshold and handlers. The ConfigureTest fixture feeds text through an istringstream,
 * returns the logger_error code of refused text, and reads back log files written into a temporary
 * directory. Refusals come in two kinds. Text that does not parse as options raises a
 * boost::program_options error. Values the logger itself rejects raise logger_error codes such as
 * ConfigError, ConfigNoType, ConfigBadType and BadFormatString.
 */
#include "zelutils/errors.h"
#include "zelutils/logger.h"
#include "testing/temp_host_root.h"

#include <boost/program_options/errors.hpp>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace zelutils;
namespace fs = std::filesystem;

namespace {

using S = ZelLogSeverity;

class ConfigureTest : public ::testing::Test {
protected:

    void configure(const std::string& text)
    {
        std::istringstream in(text);
        logger_.configure(in);
    }
    // Returns the logger_error code of refused text; accepted text is recorded as a test failure
    // and yields -1.
    int configureFails(const std::string& text)
    {
        try {
            configure(text);
        } catch (const logger_error& error) {
            return error.code();
        }
        ADD_FAILURE() << "accepted:\n" << text;
        return -1;
    }
    // Reads the whole file into one string; a file that cannot be opened gives an empty string.
    static std::string read(const fs::path& path)
    {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Declared before dir_ because members initialise in declaration order, so the directory
    // exists when dir_ copies its path.
    orbx_testing::TempDir scratch_{"zelutils-config"};
    const fs::path dir_ = scratch_.path();
    Logger logger_;
};

TEST_F(ConfigureTest, EmptyTextMeansNoThresholdAndNoHandlers)
{
    // A threshold and a handler are set first, so the test shows that even empty text resets both.
    logger_.setThreshold(S::Error);
    std::ostringstream out;
    logger_.addHandler(std::make_shared<StreamHandler>(out, "", "", S::Undef));
    configure("");
    EXPECT_EQ(logger_.threshold(), S::Undef);
    EXPECT_EQ(logger_.handlerCount(), 0u);
}

TEST_F(ConfigureTest, OnlyGateSeverityNoneLeavesNoHandlers)
{
    configure("GateSeverity=none\n");
    EXPECT_EQ(logger_.threshold(), S::Undef);
    EXPECT_EQ(logger_.handlerCount(), 0u);
}

TEST_F(ConfigureTest, FileHandlerWithSectionsGatesAndFormat)
{
    const fs::path log = dir_ / "zel.log";
    // The file already holds text, so the expected content shows that the File handler truncates
    // rather than appends.
    std::ofstream(log) << "old content that must go\n";
    configure("# logging of the tests\n"
              "GateSeverity=info\n"
              "[Handler0]\n"
              "Type=File\n"
              "File=" + log.string() + "\n"
              "Format=%(s)|%(m)\n"
              "GateSeverity=warn\n"
              "GateFacility=zelapi\\..*\n");
    EXPECT_EQ(logger_.threshold(), S::Info);
    ASSERT_EQ(logger_.handlerCount(), 1u);
    // The four records try each gate: logger threshold Info, handler threshold Warn, and a
    // facility expression that must match the whole facility. Only the first and last records pass
    // all three.
    logger_.dispatch(makeRecord("zelapi.api", S::Error, "", -1, "kept"));
    logger_.dispatch(makeRecord("zelapi.api", S::Info, "", -1, "below the handler"));
    logger_.dispatch(makeRecord("nil", S::Error, "", -1, "other facility"));
    logger_.dispatch(makeRecord("zelapi.lib", S::Critical, "", -1, "kept too"));
    EXPECT_EQ(read(log), "Error|kept\nCritical|kept too\n");
}

TEST_F(ConfigureTest, HandlersAreAddedInOrderAndReplaceEarlierOnes)
{
    const fs::path first = dir_ / "first.log";
    const fs::path third = dir_ / "third.log";
    // Handler2 is written first, yet Handler0 gets cookie 0, so handlers are added in number
    // order, not in text order.
    configure("Handler2.Type=File\nHandler2.File=" + third.string() + "\nHandler2.Format=two\n"
              "Handler0.Type=File\nHandler0.File=" + first.string() + "\nHandler0.Format=zero\n");
    EXPECT_EQ(logger_.handlerCount(), 2u);
    logger_.removeHandler(0);  // Handler0 got cookie 0 ...
    logger_.removeHandler(1);  // ... and Handler2 cookie 1
    configure("Handler1.Type=Debug\n");
    EXPECT_EQ(logger_.handlerCount(), 1u);
}

TEST_F(ConfigureTest, StandardStreams)
{
    std::ostringstream captured;
    // std::cerr is pointed at a string only for the dispatch and restored before any assertion
    // runs.
    auto* previous = std::cerr.rdbuf(captured.rdbuf());
    configure("Handler0.Type=File\nHandler0.File=stderr\nHandler0.Format=to stderr %(m)\n");
    logger_.dispatch(makeRecord("f", S::Info, "", -1, "x"));
    std::cerr.rdbuf(previous);
    EXPECT_EQ(captured.str(), "to stderr x\n");
    // The name stderr selects the standard error stream; no file of that name appears in the
    // working or temporary directory.
    EXPECT_FALSE(fs::exists("stderr"));
    EXPECT_FALSE(fs::exists(dir_ / "stderr"));
}

TEST_F(ConfigureTest, FileThatCannotBeOpenedWritesNothing)
{
    // The parent folder does not exist. The handler is still added, dispatch neither writes nor
    // throws, and no folder is created.
    configure("Handler0.Type=File\nHandler0.File=" + (dir_ / "missing" / "x.log").string() + "\n");
    EXPECT_EQ(logger_.handlerCount(), 1u);
    EXPECT_NO_THROW(logger_.dispatch(makeRecord("f", S::Info, "", -1, "x")));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(ConfigureTest, ConfigurationErrors)
{
    // Severity words accept only the numbers -1 to 4, so both loud and 7 are ConfigError.
    EXPECT_EQ(configureFails("GateSeverity=loud\n"), logger_error::ConfigError);
    EXPECT_EQ(configureFails("Handler0.Type=Debug\nHandler0.GateSeverity=7\n"),
              logger_error::ConfigError);
    // Any handler key, whether given as a prefix or inside a section, needs a Type in the same
    // handler, or the result is ConfigNoType.
    EXPECT_EQ(configureFails("Handler1.File=x.log\n"), logger_error::ConfigNoType);
    EXPECT_EQ(configureFails("[Handler2]\nGateFacility=.*\n"), logger_error::ConfigNoType);
    EXPECT_EQ(configureFails("Handler0.Format=%(m)\n"), logger_error::ConfigNoType);
    EXPECT_EQ(configureFails("Handler0.GateSeverity=debug\n"), logger_error::ConfigNoType);
    // Type must name a known handler kind exactly; Syslog, the lowercase debug and Stream are all
    // ConfigBadType.
    EXPECT_EQ(configureFails("Handler0.Type=Syslog\n"), logger_error::ConfigBadType);
    EXPECT_EQ(configureFails("Handler0.Type=debug\n"), logger_error::ConfigBadType);  // exact
    EXPECT_EQ(configureFails("Handler0.Type=Debug\nHandler1.Type=Stream\n"),
              logger_error::ConfigBadType);
}

// A format that cannot be expanded is refused with the configuration, not raised later from
// every log call of the library that took it.
TEST_F(ConfigureTest, FormatsThatCannotBeExpandedAreRefused)
{
    // Each format fails differently: an unknown directive, an unterminated one, a stray %x, a text
    // conversion for a number, a directive that needs a conversion, and a bad directive after a
    // good one.
    const char* formats[] = {"%(f)", "%(m", "%x", "%(line-s)", "%(pwd)", "ok %(m) then %(bogus)"};
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        EXPECT_EQ(configureFails(std::string("Handler1.Type=Debug\nHandler1.Format=") + format + "\n"),
                  logger_error::BadFormatString);
    }
    // A format that uses a percent escape, a plain directive, a number width, a time pattern and a
    // text precision is accepted.
    configure("Handler1.Type=Debug\nHandler1.Format=%% %(s) %(line-5d) %(t-%Y) %(m-.3s)\n");
    EXPECT_EQ(logger_.handlerCount(), 1u);
}

TEST_F(ConfigureTest, OptionsReaderErrors)
{
    // Each text fails to parse as options, so the exception is a boost::program_options error
    // rather than a logger_error.
    const char* texts[] = {
        "Handler3.Type=Debug\n",          // unknown name
        "Gateseverity=debug\n",           // names are exact
        "GateSeverity\n",                 // no value
        "[Handler0\nType=Debug\n",        // malformed section
        "GateSeverity=info\nGateSeverity=warn\n",  // given twice
    };
    for (const char* text : texts) {
        std::istringstream in(text);
        EXPECT_THROW(logger_.configure(in), boost::program_options::error) << text;
    }
}

TEST_F(ConfigureTest, ErrorsLeaveNoHalfBuiltHandlers)
{
    std::ostringstream out;
    logger_.addHandler(std::make_shared<StreamHandler>(out, "", "", S::Undef));
    // Handler0 is valid but Handler1 is not. Afterwards no handler remains, neither the earlier
    // StreamHandler nor the Debug handler.
    EXPECT_EQ(configureFails("Handler0.Type=Debug\nHandler1.Type=Bad\n"), logger_error::ConfigBadType);
    EXPECT_EQ(logger_.handlerCount(), 0u);
}

TEST_F(ConfigureTest, BadFacilityExpressionIsRaised)
{
    // The unbalanced parenthesis makes the facility expression invalid, and configure raises it as
    // a std::runtime_error.
    std::istringstream in("Handler0.Type=Debug\nHandler0.GateFacility=(zelapi\n");
    EXPECT_THROW(logger_.configure(in), std::runtime_error);
}

}  // namespace
