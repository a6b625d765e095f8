/*
 * Tests expandFormat, which turns a handler's format string into one log line for a LogRecord. A
 * format mixes literal text, %% for a percent sign and %(name-conv) directives, where conv is a
 * printf conversion applied to a record field or to process data such as the pid, thread id,
 * working directory or tick count. sampleRecord fixes every field so the expected strings are
 * exact. hex8 builds the eight-digit hex text that pid, thread and tick directives give without a
 * conversion.
 */
#include "zelutils/errors.h"
#include "logformat.h"

#include "winhost/clock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace zelutils;

namespace {

LogRecord sampleRecord()
{
    LogRecord record;
    // tm_year counts from 1900 and tm_mon from zero, which the %(t-%Y-%m-%d) expectation relies
    // on.
    record.time.tm_year = 2026 - 1900;
    record.time.tm_mon = 11;
    record.time.tm_mday = 13;
    record.time.tm_hour = 8;
    record.time.tm_min = 5;
    record.time.tm_sec = 9;
    record.facility = "zelapi.api";
    record.file = "zelapi.cpp";
    record.line = 42;
    record.message = "hello";
    record.severity = ZelLogSeverity::Warn;
    return record;
}

std::string hex8(unsigned value)
{
    char text[16];
    // Zero-padded to eight digits, the same form as %(d-08x).
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

struct Expansion {
    const char* format;
    std::string expected;
};

TEST(FormatExpander, DirectivesAndPercentSigns)
{
    const LogRecord record = sampleRecord();
    const std::string pid = std::to_string(getpid());
    // A lone or trailing % stays literal. The first '-' after the name starts the conversion, so
    // %(m--8s) is left-justified to width 8. A directive without a conversion uses a default: %(t)
    // is HH:MM:SS, %(s) is the severity name, and %(p) and %(d) are eight hex digits.
    const Expansion cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"%%", "%"},
        {"100%% sure", "100% sure"},
        {"ends in %", "ends in %"},
        {"%", "%"},
        {"%(m)", "hello"},
        {"[%(m-8s)]", "[   hello]"},
        {"[%(m--8s)]", "[hello   ]"},
        {"[%(m-.3s)]", "[hel]"},
        {"%(m-S)", "hello"},
        {"%(file)", "zelapi.cpp"},
        {"%(file-12s)", "  zelapi.cpp"},
        {"%(line)", "42"},
        {"%(line-05d)", "00042"},
        {"%(line-x)", "2a"},
        {"%(line-#X)", "0X2A"},
        {"%(line-o)", "52"},
        {"%(line-c)", "*"},
        {"%(line-.1f)", "42.0"},
        {"%(line-d x)", "42 x"},  // text after the conversion is literal
        {"%(s)", "Warn"},
        {"%(s--9s)|", "Warn     |"},
        {"%(t)", "08:05:09"},
        {"%(t-%Y-%m-%d)", "2026-12-13"},
        {"%(t-%%)", "%"},
        {"%(p-d)", pid},
        {"%(p)", hex8(static_cast<unsigned>(getpid()))},
        {"%(d)", hex8(static_cast<unsigned>(gettid()))},
        {"%(pwd-s)", std::filesystem::current_path().string()},
        {"0x%(d-08x): %(s): %(m)", "0x" + hex8(static_cast<unsigned>(gettid())) + ": Warn: hello"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expandFormat(c.format, record), c.expected) << "format: " << c.format;
}

TEST(FormatExpander, DefaultFormatReadsThreadSeverityMessage)
{
    // The default format gives the thread id in hex, then the severity name, then the message.
    EXPECT_EQ(expandFormat(defaultLogFormat, sampleRecord()),
              "0x" + hex8(static_cast<unsigned>(gettid())) + ": Warn: hello");
}

TEST(FormatExpander, MissingFileAndLineGiveEmptyText)
{
    LogRecord record = sampleRecord();
    // A missing file is an empty name and a missing line is -1. Both expand to nothing whatever
    // the width or padding.
    record.file.clear();
    record.line = -1;
    EXPECT_EQ(expandFormat("<%(file-10s)><%(line)><%(line-05d)>", record), "<><><>");
}

TEST(FormatExpander, TickIsTheTickCount)
{
    // The tick is bracketed by GetTickCount before and after the expansion, so the test needs no
    // fixed clock.
    const unsigned before = winhost::GetTickCount();
    const std::string text = expandFormat("%(tick-u)", sampleRecord());
    const unsigned after = winhost::GetTickCount();
    const unsigned value = static_cast<unsigned>(std::stoul(text));
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);
    // Plain %(tick) falls back to eight hex digits.
    EXPECT_EQ(expandFormat("%(tick)", sampleRecord()).size(), 8u);
}

TEST(FormatExpander, BadDirectivesRaiseBadFormatString)
{
    // Every entry must raise logger_error BadFormatString, whose what() is the code's name.
    const char* formats[] = {
        "%x",               // '%' followed by neither '%' nor '('
        "abc %d",
        "%(x)",             // unknown directive
        "%()",
        "%(m",              // unterminated
        "text %(line-",
        "%(pwd)",           // conversion required
        "%(m-d)",           // a number conversion for text
        "%(line-s)",        // a text conversion for a number
        "%(line-n)",        // writes through its argument
        "%(line-08)",       // no conversion letter
        "%(line-99999d)",   // field wider than allowed
        "%(M)",             // names are case-sensitive
        "%(file-)",
    };
    for (const char* format : formats) {
        try {
            expandFormat(format, sampleRecord());
            ADD_FAILURE() << "no error for " << format;
        } catch (const logger_error& error) {
            EXPECT_EQ(error.code(), logger_error::BadFormatString) << format;
            EXPECT_STREQ(error.what(), "BadFormatString") << format;
        }
    }
}

}  // namespace
