/*
 * Checks the texts and codes of the library's error classes: system messages for Win32 codes,
 * names for structured exception codes, positioned messages for adapter_error and zelapi_error,
 * status names for aegis_error, and names for logger_error. Each class is also checked against its
 * fallback text for codes it does not know. The tests confirm that the throwing macros record the
 * calling file and line, that every class can be caught as std::runtime_error, and that sourceUnit
 * keeps only the last path component.
 */
#include "zelutils/errors.h"

#include <gtest/gtest.h>

#include <string>

using namespace zelutils;

namespace {

TEST(Win32Error, SystemMessageWithoutLineBreak)
{
    // what() is the system text for the code with no line break at the end; code() returns the
    // number passed in.
    EXPECT_STREQ(win32_error(2).what(), "The system cannot find the file specified.");
    EXPECT_STREQ(win32_error(1060).what(),
                 "The specified service does not exist as an installed service.");
    EXPECT_EQ(win32_error(5).code(), 5u);
}

TEST(Win32Error, UnknownCodes)
{
    // Unknown codes print in an eight-column hex field, padded with spaces rather than zeros, in
    // lower case.
    EXPECT_STREQ(win32_error(0x1234).what(), "Unknown windows error 0x    1234");
    EXPECT_STREQ(win32_error(0xDEADBEEF).what(), "Unknown windows error 0xdeadbeef");
}

TEST(SeError, NamesOfTheExceptionCodes)
{
    const std::pair<std::uint32_t, const char*> names[] = {
        {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
        {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
        {0x80000003, "EXCEPTION_BREAKPOINT"},
        {0x80000004, "EXCEPTION_SINGLE_STEP"},
        {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
        {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"},
        {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
        {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},
        {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
        {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},
        {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"},
        {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
        {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
        {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
        {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
        {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
        {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
        {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
        {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
        {0xC0000026, "EXCEPTION_INVALID_DISPOSITION"},
        {0x80000001, "EXCEPTION_GUARD_PAGE"},
        {0xC0000008, "EXCEPTION_INVALID_HANDLE"},
    };
    for (const auto& [code, name] : names)
        EXPECT_STREQ(se_error(code).what(), name);
    // Unknown codes use the same space-padded eight-column hex as win32_error.
    EXPECT_STREQ(se_error(0x1234).what(), "Unknown SE code 0x    1234");
    EXPECT_STREQ(se_error(0xE06D7363).what(), "Unknown SE code 0xe06d7363");
}

TEST(AdapterError, TextsWithSourcePosition)
{
    // Designated initializers set only the fields a message needs; the other fields keep their
    // defaults.
    const adapter_error::Details id{.id = "{AB-12}"};
    // Each text starts with "file(line): ". Codes 0 to 9 have their own messages, while 10 and -1
    // share the generic one. Code 2 prints the managing process as eight zero-padded hex digits,
    // and code 9 prints both counts.
    const std::pair<adapter_error, const char*> cases[] = {
        {adapter_error(0, "adaptermon.cpp", 12, id),
         "adaptermon.cpp(12): The NetConfigInstanceId '{AB-12}' is not known."},
        {adapter_error(1, "a.cpp", 1, id), "a.cpp(1): The adapter denoted by '{AB-12}' has departed."},
        {adapter_error(2, "a.cpp", 2, {.id = "{AB-12}", .manager = 0x1c8}),
         "a.cpp(2): The adapter denoted by '{AB-12}' is already under management by another "
         "process (0x000001c8)."},
        {adapter_error(3, "a.cpp", 3), "a.cpp(3): The Adapter Monitor's lookup table is full."},
        {adapter_error(4, "a.cpp", 4, id),
         "a.cpp(4): The adapter denoted by '{AB-12}' is not under management by this process."},
        {adapter_error(5, "a.cpp", 5), "a.cpp(5): This Operating System appears to be unsupported."},
        {adapter_error(6, "a.cpp", 6), "a.cpp(6): There are no more adapters present."},
        {adapter_error(7, "a.cpp", 7), "a.cpp(7): This process is not currently managing any adapter."},
        {adapter_error(8, "a.cpp", 8, {.id = "USB\\VID_1"}),
         "a.cpp(8): No service configured for HWID 'USB\\VID_1'."},
        {adapter_error(9, "a.cpp", 9, {.expressions = 3, .services = 2}),
         "a.cpp(9): Mismatched # of HWID regexp's & Service names.  You passed 3 regular "
         "expressions & 2 Servicenames."},
        {adapter_error(10, "a.cpp", 10), "a.cpp(10): Unknown internal Adapter Monitor error."},
        {adapter_error(-1, "a.cpp", 11), "a.cpp(11): Unknown internal Adapter Monitor error."},
    };
    for (const auto& [error, text] : cases)
        EXPECT_STREQ(error.what(), text);
    EXPECT_EQ(adapter_error(3, "a.cpp", 3).code(), 3);
}

TEST(AdapterError, SourcePositionFromTheMacro)
{
    try {
        ZEL_THROW_ADAPTER(adapter_error::TableFull);
    } catch (const adapter_error& error) {
        // rfind with position 0 is a starts-with test. The macro supplies this file's name, cut to
        // its last component, and the line.
        EXPECT_EQ(std::string(error.what()).rfind("errors_test.cpp(", 0), 0u) << error.what();
    }
}

TEST(AegisError, StatusNameAndOptionalText)
{
    // Text given as a string is appended in parentheses, even when empty, while nullopt adds
    // nothing. Statuses without a name, such as 44 and 999, read "Unknown".
    EXPECT_STREQ(aegis_error(41, "driver gone").what(), "AcErrorFailure (driver gone)");
    EXPECT_STREQ(aegis_error(45, std::nullopt).what(), "AcErrorNoMoreAdapters");
    EXPECT_STREQ(aegis_error(1, "").what(), "AcStatusNewAdapter ()");
    EXPECT_STREQ(aegis_error(44, std::nullopt).what(), "Unknown");
    EXPECT_STREQ(aegis_error(999, "x").what(), "Unknown (x)");
    EXPECT_EQ(aegisStatusName(132), "AcStatusFastInvalidPACOpaque");
    EXPECT_EQ(aegisStatusName(51), "AcErrorNullFunctionParamater");
    EXPECT_EQ(aegisStatusName(0), "Unknown");
    EXPECT_EQ(aegis_error(33, std::nullopt).status(), 33);
}

TEST(LoggerError, Names)
{
    const char* names[] = {"FormatFailure", "BadCookie",     "BadFormatString", "ConfigNoType",
                           "ConfigError",   "ConfigBadType", "NoGlobalLogger"};
    // Codes 0 to 6 map to these names in this order; 7 and -1 fall back to "Logger error".
    for (int code = 0; code < 7; ++code)
        EXPECT_STREQ(logger_error(code).what(), names[code]);
    EXPECT_STREQ(logger_error(7).what(), "Logger error");
    EXPECT_STREQ(logger_error(-1).what(), "Logger error");
}

TEST(ZelapiError, ResultTexts)
{
    struct Case {
        zelapi_error error;
        const char* text;
    };
    // Several codes share "zelapi internal error". The extra argument appears in the text for
    // codes 3, 6 and 8, but not for 11.
    const Case cases[] = {
        {zelapi_error(0, "z.cpp", 1), "Success"},
        {zelapi_error(1, "z.cpp", 1), "More than one adapter was found"},
        {zelapi_error(2, "z.cpp", 1), "No adapter found"},
        {zelapi_error(3, "z.cpp", 1, "pDesc"), "Paramter pDesc was invalid"},
        {zelapi_error(3, "z.cpp", 1, "lpszHardwareIds[2]"), "Paramter lpszHardwareIds[2] was invalid"},
        {zelapi_error(4, "z.cpp", 1), "zelapi internal error"},
        {zelapi_error(5, "z.cpp", 1), "zelapi is not connected to an adapter at this time."},
        {zelapi_error(6, "z.cpp", 1, 635), "The size member is not properly filled in (it was set to 635)."},
        {zelapi_error(6, "z.cpp", 1, -5), "The size member is not properly filled in (it was set to -5)."},
        {zelapi_error(7, "z.cpp", 1), "zelapi internal error"},
        {zelapi_error(8, "z.cpp", 1, "TKIP"), "zelapi does not (yet) support TKIP."},
        {zelapi_error(9, "z.cpp", 1), "Bad buffer length."},
        {zelapi_error(10, "z.cpp", 1), "NDIS returned failure."},
        {zelapi_error(11, "z.cpp", 1, "My Cert"), "zelapi internal error"},
        {zelapi_error(12, "z.cpp", 1), "The structure passed in is too new."},
        {zelapi_error(13, "z.cpp", 1), "The requested operation can only be performed on an VXK3x adapter"},
        {zelapi_error(14, "z.cpp", 1), "zelapi internal error"},
        {zelapi_error(-1, "z.cpp", 1), "zelapi internal error"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.error.what(), c.text) << c.error.code();
}

TEST(ZelapiError, CarriesCodeAndPlace)
{
    try {
        // The macro takes the code and the extra value, and records this file's short name and a
        // positive line.
        ZEL_THROW_ZELAPI(zelapi_error::BadSize, 39);
    } catch (const zelapi_error& error) {
        EXPECT_EQ(error.code(), 6);
        EXPECT_EQ(error.file(), "errors_test.cpp");
        EXPECT_GT(error.line(), 0);
        EXPECT_STREQ(error.what(), "The size member is not properly filled in (it was set to 39).");
    }
}

TEST(ErrorFamily, AllAreRuntimeErrors)
{
    // The error is thrown by value and caught through std::runtime_error, so only a class with
    // that public base returns true.
    auto isRuntime = [](auto&& error) {
        try {
            throw error;
        } catch (const std::runtime_error&) {
            return true;
        } catch (...) {
            return false;
        }
    };
    EXPECT_TRUE(isRuntime(win32_error(2)));
    EXPECT_TRUE(isRuntime(se_error(EXCEPTION_ACCESS_VIOLATION)));
    EXPECT_TRUE(isRuntime(adapter_error(0, "a", 1)));
    EXPECT_TRUE(isRuntime(aegis_error(41, std::nullopt)));
    EXPECT_TRUE(isRuntime(logger_error(2)));
    EXPECT_TRUE(isRuntime(zelapi_error(5, "z", 1)));
}

TEST(SourceUnit, LastPathComponent)
{
    // Both '/' and '\\' end a path component.
    EXPECT_EQ(sourceUnit("/work/main/zelapi/zelapi.cpp"), "zelapi.cpp");
    EXPECT_EQ(sourceUnit("C:\\src\\zelapi.cpp"), "zelapi.cpp");
    EXPECT_EQ(sourceUnit("plain.cpp"), "plain.cpp");
}

}  // namespace
