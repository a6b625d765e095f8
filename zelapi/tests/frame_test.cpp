/*
 * Tests runExport, which runs an export's body and turns whatever it throws into a return code
 * plus exactly one "Error: <export>: <text>" log line. The tests also check that the code survives
 * a logger that itself fails, that message text containing format specifiers is logged literally,
 * and the exact wording of warnLargerRecord for each record type. Before each test the fixture
 * installs a logger with a Debug-level handler, and after it removes that logger. log_ holds the
 * lines written while the test runs.
 */
#include "frame.h"

#include "testing/log_capture.h"

#include "zelutils/logger.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zelapi;
using zelutils::ZelLogSeverity;

namespace {

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logger_ = std::make_shared<zelutils::Logger>();
        // Debug severity, so no line in these tests is dropped by level.
        logger_->addHandler(std::make_shared<zelutils::DebugHandler>("", "", ZelLogSeverity::Debug));
        zelutils::installLogger(logger_);
    }
    // Uninstalls the logger so later tests do not write through this fixture's logger after it is
    // gone.
    void TearDown() override { zelutils::installLogger(nullptr); }

    LogCapture log_;
    std::shared_ptr<zelutils::Logger> logger_;
};

TEST_F(FrameTest, FailuresBecomeCodesAndOneErrorLine)
{
    struct Case {
        std::function<int()> body;
        int code;
        const char* line;
    };
    // Plain returns pass through unchanged. The zelapi errors map to their own codes:
    // InvalidParameter to 3 and NdisFailure to 10. Every other exception, including a thrown int,
    // maps to 4. The expected text is compared exactly.
    const Case cases[] = {
        {[] { return 0; }, 0, nullptr},
        {[] { return 1; }, 1, nullptr},
        {[]() -> int { ZEL_THROW_ZELAPI(zelutils::zelapi_error::InvalidParameter, "pDesc"); }, 3,
         "Error: zelTest: Paramter pDesc was invalid"},
        {[]() -> int { ZEL_THROW_ZELAPI(zelutils::zelapi_error::NdisFailure); }, 10,
         "Error: zelTest: NDIS returned failure."},
        {[]() -> int { throw zelutils::win32_error(2); }, 4,
         "Error: zelTest: The system cannot find the file specified."},
        {[]() -> int { throw zelutils::se_error(zelutils::EXCEPTION_ACCESS_VIOLATION); }, 4,
         "Error: zelTest: EXCEPTION_ACCESS_VIOLATION"},
        {[]() -> int { throw zelutils::aegis_error(41, "gone"); }, 4,
         "Error: zelTest: AcErrorFailure (gone)"},
        {[]() -> int { throw std::bad_alloc(); }, 4, "Error: zelTest: bad allocation"},
        {[]() -> int { throw std::runtime_error("Invalid Net Configuration Instance Id"); }, 4,
         "Error: zelTest: Invalid Net Configuration Instance Id"},
        {[]() -> int { throw 42; }, 4, "Error: zelTest: unknown exception"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so each comparison sees only that case's lines.
        log_.clear();
        EXPECT_EQ(runExport("zelTest", c.body), c.code);
        // A null line means the body returned normally and nothing may be logged.
        if (c.line)
            EXPECT_EQ(log_.messages(), std::vector<std::string>{c.line});
        else
            EXPECT_TRUE(log_.messages().empty());
    }
}

TEST_F(FrameTest, AFailingLoggerDoesNotHideTheCode)
{
    // The second handler's format "%(bad)" is what this test relies on to make logging fail. Even
    // so, NotConnected still comes back as its code, 5.
    logger_->addHandler(std::make_shared<zelutils::DebugHandler>("", "%(bad)", ZelLogSeverity::Debug));
    EXPECT_EQ(runExport("zelTest", []() -> int { ZEL_THROW_ZELAPI(zelutils::zelapi_error::NotConnected); }), 5);
    // The body's own logging fails too: still a code, not an escaping exception.
    EXPECT_EQ(runExport("zelTest", [] {
                  // Here the failure happens inside the body's own logging, so runExport reports
                  // the generic 4 even though the body would return 0.
                  ZEL_LOG("zelapi.api", ZelLogSeverity::Info, "fine");
                  return 0;
              }),
              4);
}

TEST_F(FrameTest, MessagesWithPercentSignsAreLoggedAsText)
{
    // If the message were used as a format, %s and %n would consume arguments. The expected line
    // holds them verbatim.
    EXPECT_EQ(runExport("zelTest", []() -> int { throw std::runtime_error("100% %s %n"); }), 4);
    EXPECT_EQ(log_.messages(), std::vector<std::string>{"Error: zelTest: 100% %s %n"});
}

TEST_F(FrameTest, LargerRecordWarnings)
{
    // Each call passes the reported size first and the expected size second.
    warnLargerRecord(FilledRecord::Version, 41, 40);
    warnLargerRecord(FilledRecord::AdapterStatus, 16, 12);
    warnLargerRecord(FilledRecord::Vxk3xConfig, 36, 32);
    warnLargerRecord(FilledRecord::VxkConfig, 9, 8);
    // Each record type has its own warning wording, and the lines must match it character for
    // character.
    const std::vector<std::string> expected{
        "Warn: The version structure reports a size of 41, whereas this version of ZELAPI expects "
        "one of 40 bytes.  I'm assuming extra members have been added at the end of the structure...",
        "Warn: The adapter status structure reports a size of 16, whereas this version of ZELAPI "
        "expects one of 12 bytes.  I'm assuming extra members have been added at the end of the "
        "structure...",
        "Warn: The VXK3x config structure reports a size of 36, whereas this version of ZELAPI "
        "expects one of 32 bytes.  I'm assuming extra members have been added at the end of the "
        "structure...",
        "Warn: The VXK configuration structure reports a size of 9, whereas this version of ZELAPI "
        "expects oneof 8 bytes.  I'm assuming extra members have been added at the end of the "
        "structure...",
    };
    EXPECT_EQ(log_.messages(), expected);
}

}  // namespace
