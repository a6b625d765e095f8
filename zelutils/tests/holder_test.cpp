/*
 * Checks the process-wide logger slot. Before any logger is installed, currentLogger is empty,
 * globalLogger throws NoGlobalLogger and ZEL_LOG does nothing; after installLogger, both see the
 * installed logger.
 */
#include "zelutils/errors.h"
#include "zelutils/logger.h"

#include <gtest/gtest.h>

using namespace zelutils;

namespace {

TEST(ProcessLogger, EmptyUntilALoggerIsInstalled)
{
    EXPECT_FALSE(currentLogger());
    try {
        globalLogger();
        ADD_FAILURE() << "a global logger before any was installed";
    } catch (const logger_error& error) {
        EXPECT_EQ(error.code(), logger_error::NoGlobalLogger);
        EXPECT_STREQ(error.what(), "NoGlobalLogger");
    }
    // Logging without a logger does nothing, not even format the message.
    ZEL_LOG("zelapi.api", ZelLogSeverity::Critical, "%s", "");

    auto logger = std::make_shared<Logger>();
    installLogger(logger);
    EXPECT_EQ(globalLogger(), logger);
    // With a logger installed, the empty message reaches the formatter, which refuses an empty
    // result as a bad format string.
    EXPECT_THROW(ZEL_LOG("zelapi.api", ZelLogSeverity::Critical, "%s", ""), std::runtime_error);
}

}  // namespace
