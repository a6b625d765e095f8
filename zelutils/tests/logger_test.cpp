/*
 * Tests Logger and the functions around it: severity words and names, the gates a record passes
 * before a handler writes it, handler cookies and order, the debugger output path, thread safety
 * of dispatch, the message formatter, and the process-wide logger used by ZEL_LOG and logBinary. A
 * record reaches a handler only if the logger threshold, the handler threshold and the handler's
 * facility expression all let it through. The handler then expands its format and writes one line.
 * Most handlers write to ostringstreams, so their output can be compared exactly.
 */
#include "zelutils/errors.h"
#include "zelutils/logger.h"

#include "winhost/debug.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace zelutils;

namespace {

using S = ZelLogSeverity;

// The default format puts the severity name before the message, which lets the gate tests see
// which severities passed.
std::shared_ptr<StreamHandler> streamHandler(std::ostream& out, const std::string& facility,
                                             S threshold, std::string format = "%(s) %(m)")
{
    return std::make_shared<StreamHandler>(out, facility, std::move(format), threshold);
}

// Every record shares one file and line, so only facility, severity and message vary.
LogRecord record(const char* facility, S severity, const char* message = "text")
{
    return makeRecord(facility, severity, "unit.cpp", 7, message);
}

TEST(Severity, ConfigurationWords)
{
    // Words are case-insensitive, digits run from 0 for Critical to 4 for Debug, and undef, none
    // and -1 all mean Undef.
    const std::pair<const char*, S> words[] = {
        {"debug", S::Debug},    {"DEBUG", S::Debug},     {"4", S::Debug},
        {"Info", S::Info},      {"3", S::Info},          {"warn", S::Warn},
        {"2", S::Warn},         {"error", S::Error},     {"1", S::Error},
        {"CRITICAL", S::Critical}, {"0", S::Critical},   {"undef", S::Undef},
        {"none", S::Undef},     {"None", S::Undef},      {"-1", S::Undef},
    };
    for (const auto& [word, severity] : words)
        EXPECT_EQ(parseSeverity(word), severity) << word;
    // Anything else is ConfigError, including a leading space, 5, the empty word and a combination
    // such as 4|3.
    for (const char* word : {"verbose", "debug2", "", " 4", "5", "warning", "4|3"}) {
        try {
            parseSeverity(word);
            ADD_FAILURE() << "accepted '" << word << "'";
        } catch (const logger_error& error) {
            EXPECT_EQ(error.code(), logger_error::ConfigError) << word;
        }
    }
}

TEST(Severity, NamesInOutput)
{
    EXPECT_EQ(severityName(S::Debug), "Debug");
    EXPECT_EQ(severityName(S::Info), "Info");
    EXPECT_EQ(severityName(S::Warn), "Warn");
    EXPECT_EQ(severityName(S::Error), "Error");
    EXPECT_EQ(severityName(S::Critical), "Critical");
    EXPECT_EQ(severityName(S::Undef), "Undef");
}

TEST(Gates, LoggerThresholdComesBeforeHandlerThreshold)
{
    Logger logger;
    std::ostringstream out;
    logger.addHandler(streamHandler(out, "", S::Debug));
    // The logger threshold Warn drops Debug and Info before the handler sees them, although the
    // handler alone would take Debug.
    logger.setThreshold(S::Warn);
    logger.dispatch(record("zelapi.api", S::Debug));
    logger.dispatch(record("zelapi.api", S::Info));
    logger.dispatch(record("zelapi.api", S::Warn, "kept"));
    logger.dispatch(record("zelapi.api", S::Critical, "kept too"));
    EXPECT_EQ(out.str(), "Warn kept\nCritical kept too\n");
}

TEST(Gates, HandlerThresholdAndUndefMeansNone)
{
    Logger logger;
    std::ostringstream strict;
    std::ostringstream open;
    logger.addHandler(streamHandler(strict, "", S::Error));
    logger.addHandler(streamHandler(open, "", S::Undef));
    for (S severity : {S::Debug, S::Info, S::Warn, S::Error, S::Critical, S::Undef})
        logger.dispatch(record("f", severity, "x"));
    // An Error gate also passes Undef records, while a handler whose threshold is Undef passes
    // every severity.
    EXPECT_EQ(strict.str(), "Error x\nCritical x\nUndef x\n");
    EXPECT_EQ(open.str(), "Debug x\nInfo x\nWarn x\nError x\nCritical x\nUndef x\n");
}

TEST(Gates, FacilityExpressionMustMatchTheWholeFacility)
{
    Logger logger;
    std::ostringstream out;
    // The expression must match the whole facility, so longer names, prefixed names and the
    // shorter zelapi all fail.
    logger.addHandler(streamHandler(out, R"(zelapi\.api)", S::Undef, "%(m)"));
    for (const char* facility : {"zelapi.api", "zelapi.api2", "xzelapi.api", "zelapi.apis", "zelapi"})
        logger.dispatch(record(facility, S::Info, facility));
    EXPECT_EQ(out.str(), "zelapi.api\n");
}

TEST(Gates, PerlSyntaxWithLookahead)
{
    Logger logger;
    std::ostringstream out;
    // The negative lookahead drops zelapi.ndis and zelapi.ndisx but keeps zelapi.hooks. The empty
    // facility, nil and izelp match neither alternative.
    logger.addHandler(streamHandler(out, R"((zelapi|zelutils)\.(?!ndis).*)", S::Undef, "%(m)"));
    for (const char* facility : {"zelapi.lib", "zelapi.ndis", "zelapi.ndisx", "zelapi.hooks",
                                 "zelutils.adaptermon.table", "nil", "", "izelp"})
        logger.dispatch(record(facility, S::Info, facility[0] ? facility : "(empty)"));
    EXPECT_EQ(out.str(), "zelapi.lib\nzelapi.hooks\nzelutils.adaptermon.table\n");
}

TEST(Gates, EmptyFacilityExpressionAcceptsEverything)
{
    Logger logger;
    std::ostringstream out;
    logger.addHandler(streamHandler(out, "", S::Undef, "%(m)"));
    logger.dispatch(record("", S::Info, "a"));
    logger.dispatch(record("nil", S::Info, "b"));
    EXPECT_EQ(out.str(), "a\nb\n");
}

TEST(Gates, WantsAnswersWhetherDispatchWouldWrite)
{
    Logger logger;
    // With no handler, wants is false even for Critical.
    EXPECT_FALSE(logger.wants("nil", S::Critical)) << "no handler";
    std::ostringstream out;
    logger.addHandler(streamHandler(out, R"(zelapi\.api)", S::Info, "%(m)"));
    logger.addHandler(streamHandler(out, "nil", S::Error, "%(m)"));
    logger.setThreshold(S::Warn);
    for (const char* facility : {"zelapi.api", "nil", "zelapi.ndis", ""}) {
        for (S severity : {S::Debug, S::Info, S::Warn, S::Error, S::Critical}) {
            // Both handlers share out, so it is cleared before each pair; any text means some
            // handler wrote, and wants must agree.
            out.str("");
            logger.dispatch(record(facility, severity, "x"));
            EXPECT_EQ(logger.wants(facility, severity), !out.str().empty())
                << facility << " " << severityName(severity);
        }
    }
}

TEST(Logger, CookiesAndHandlerOrder)
{
    Logger logger;
    std::ostringstream out;
    // Cookies start at 0 and go up by one per handler added.
    EXPECT_EQ(logger.addHandler(streamHandler(out, "", S::Undef, "first")), 0);
    EXPECT_EQ(logger.addHandler(streamHandler(out, "", S::Undef, "second")), 1);
    EXPECT_EQ(logger.addHandler(streamHandler(out, "", S::Undef, "third")), 2);
    logger.removeHandler(1);
    // After removing 1 the live cookies are 0 and 2, and the next is 3, one past the highest.
    // Removing 3 leaves 0 and 2 again, so 3 is given out again.
    EXPECT_EQ(logger.addHandler(streamHandler(out, "", S::Undef, "fourth")), 3);
    logger.removeHandler(3);
    EXPECT_EQ(logger.addHandler(streamHandler(out, "", S::Undef, "fifth")), 3);
    logger.dispatch(record("f", S::Info));
    // Dispatch follows cookie order; the removed second and fourth handlers write nothing.
    EXPECT_EQ(out.str(), "first\nthird\nfifth\n");
    try {
        // A cookie that was never given raises BadCookie.
        logger.removeHandler(7);
        ADD_FAILURE() << "removed a cookie that was never given";
    } catch (const logger_error& error) {
        EXPECT_EQ(error.code(), logger_error::BadCookie);
        EXPECT_STREQ(error.what(), "BadCookie");
    }
}

TEST(Logger, EmptyHandlerFormatMeansTheDefault)
{
    std::ostringstream out;
    StreamHandler handler(out, "", "", S::Undef);
    // An empty format is replaced by the default: thread id, severity and message.
    EXPECT_EQ(handler.format(), "0x%(d-08x): %(s): %(m)");
}

TEST(Logger, BadFormatTravelsBackToTheCaller)
{
    Logger logger;
    std::ostringstream out;
    // addHandler takes the bad format; the logger_error surfaces only when dispatch expands it.
    logger.addHandler(streamHandler(out, "", S::Undef, "%(x)"));
    EXPECT_THROW(logger.dispatch(record("f", S::Info)), logger_error);
}

TEST(Logger, DebugHandlerWritesTheLineToTheDebuggerOutput)
{
    std::vector<std::string> lines;
    // The debug sink is swapped for a collector and the previous sink is restored after dispatch;
    // DebugHandler's text includes its newline.
    auto previous = winhost::set_debug_sink([&](std::string_view text) { lines.emplace_back(text); });
    Logger logger;
    logger.addHandler(std::make_shared<DebugHandler>("", "%(s): %(m)", S::Undef));
    logger.dispatch(record("f", S::Error, "broken"));
    winhost::set_debug_sink(previous);
    EXPECT_EQ(lines, std::vector<std::string>{"Error: broken\n"});
}

TEST(Logger, LinesOfDifferentThreadsNeverInterleave)
{
    Logger logger;
    std::ostringstream out;
    logger.addHandler(streamHandler(out, "", S::Undef, "%(m)"));
    // Four threads each write 300 lines of 200 copies of one letter. A line that is not 200
    // identical characters would mean two writes interleaved.
    constexpr int threads = 4;
    constexpr int lines = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&logger, t] {
            const std::string message(200, static_cast<char>('a' + t));
            for (int i = 0; i < lines; ++i)
                logger.dispatch(record("f", S::Info, message.c_str()));
        });
    for (auto& worker : workers)
        worker.join();
    std::istringstream in(out.str());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_EQ(line.size(), 200u);
        EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
    }
    EXPECT_EQ(count, threads * lines);
}

TEST(Messages, BoundedFormatterKeepsLongMessagesWhole)
{
    // Results on both sides of 512 and 1024 characters, and one of 5000, must come back unchanged.
    for (std::size_t length : {511u, 512u, 1023u, 1024u, 5000u}) {
        const std::string text(length, 'q');
        EXPECT_EQ(formatMessage("%s", text.c_str()), text) << length;
    }
    EXPECT_EQ(formatMessage("%d-%s", 7, "x"), "7-x");
}

TEST(Messages, EmptyResultIsABadFormatString)
{
    try {
        // An empty formatted result is refused with a runtime_error, which is why ZEL_LOG with an
        // empty %s throws once a logger is installed.
        formatMessage("%s", "");
        ADD_FAILURE() << "empty message accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Bad format string.");
    }
}

TEST(ProcessLogger, LogAndLogBinaryReachTheInstalledLogger)
{
    auto logger = std::make_shared<Logger>();
    std::ostringstream out;
    logger->addHandler(streamHandler(out, "", S::Undef, "%(s)|%(file)|%(line)|%(m)"));
    installLogger(logger);
    EXPECT_EQ(currentLogger(), logger);
    // The line after this one holds the ZEL_LOG call; the macro records that line and the source
    // file's name without its folder.
    const int line = __LINE__ + 1;
    ZEL_LOG("zelapi.lib", S::Info, "value %d of %s", 5, "six");
    const std::uint8_t block[] = {'h', 'i'};
    logBinary(S::Debug, "unit.cpp", 3, block, sizeof block);
    // logBinary writes a dump line: offset 00000000, the two bytes in hex, 20 spaces of padding,
    // then the printable text.
    EXPECT_EQ(out.str(), "Info|logger_test.cpp|" + std::to_string(line) + "|value 5 of six\n" +
                             "Debug|unit.cpp|3|00000000: 68 69" + std::string(20, ' ') + " hi\n");

    std::ostringstream facilities;
    logger->addHandler(streamHandler(facilities, "nil", S::Undef, "%(m)"));
    // The handler that accepts only facility nil sees this block, so logBinary logs under that
    // facility.
    logBinary(S::Debug, "", -1, block, sizeof block);
    EXPECT_FALSE(facilities.str().empty());

    // Installing nullptr does not empty the slot. currentLogger then gives a fresh logger with no
    // handlers, and later log calls write nothing.
    installLogger(nullptr);
    auto empty = currentLogger();
    ASSERT_TRUE(empty);
    EXPECT_NE(empty, logger);
    EXPECT_EQ(empty->handlerCount(), 0u);
    ZEL_LOG("zelapi.lib", S::Info, "after removal");
    EXPECT_EQ(out.str().find("after removal"), std::string::npos);
}

}  // namespace
