/*
 * Builds the message texts of the library's exception types from their codes: Windows errors,
 * structured exception codes, adapter monitor errors, supplicant statuses, logger errors and
 * zelapi results. Each constructor turns its code into text with a helper or a switch, passes that
 * text to std::runtime_error and keeps the code beside it. Adapter errors put the source position
 * into the message as file(line): text. Zelapi errors keep the position in fields of their own
 * instead.
 */
#include "zelutils/errors.h"

#include "aegise5/status_names.h"
#include "winhost/error.h"

#include <array>
#include <cstdio>
#include <utility>

namespace zelutils {

namespace {

// %8x pads with spaces, not zeros, so code 5 with prefix "Unknown windows error 0x" gives "Unknown
// windows error 0x       5". The 64-byte buffer is enough for the prefixes used in this file plus
// eight digits.
std::string hexField(const char* prefix, std::uint32_t code)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s%8x", prefix, code);
    return text;
}

// Falls back to the hex text when the system has no message for the code, so a win32_error message
// is never empty.
std::string win32Text(winhost::DWORD code)
{
    std::string message = winhost::system_message_line(code);
    return message.empty() ? hexField("Unknown windows error 0x", code) : message;
}

struct SeName {
    std::uint32_t code;
    const char* name;
};

// Searched linearly by seText, so the order carries no meaning and a new entry may go anywhere;
// the array size must match the entry count.
constexpr std::array<SeName, 22> seNames{{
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
}};

std::string seText(std::uint32_t code)
{
    for (const auto& entry : seNames)
        if (entry.code == code)
            return entry.name;
    // A code not in the table, for example 0xC0000001, gives "Unknown SE code 0x" followed by the
    // padded hex.
    return hexField("Unknown SE code 0x", code);
}

std::string positioned(std::string_view file, int line, const std::string& text)
{
    return std::string(file) + "(" + std::to_string(line) + "): " + text;
}

std::string aegisText(int status, std::optional<std::string_view> text)
{
    // The name alone when no text is given; otherwise the text follows in parentheses, as in "name
    // (text)".
    std::string result(aegisStatusName(status));
    if (text)
        result.append(" (").append(*text).append(")");
    return result;
}

// Replaces the first printf placeholder of a table text with the argument's text.
std::string expand(std::string_view pattern, std::string_view placeholder, std::string_view value)
{
    // Only the first occurrence is replaced. A pattern without the placeholder comes back
    // unchanged, so "Bad buffer length." stays the same whatever the argument.
    std::string text(pattern);
    if (auto at = text.find(placeholder); at != std::string::npos)
        text.replace(at, placeholder.size(), value);
    return text;
}

}  // namespace

// Keeps what follows the last slash or backslash, so "a/b\c.cpp" gives "c.cpp". A path with
// neither is returned whole, and one ending in a separator gives an empty view.
std::string_view sourceUnit(std::string_view path)
{
    auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

win32_error::win32_error(winhost::DWORD code) : std::runtime_error(win32Text(code)), code_(code) {}

se_error::se_error(std::uint32_t code) : std::runtime_error(seText(code)) {}

// Texts that include an id are formatted into a 512-byte buffer, where snprintf cuts an over-long
// id short; texts without one are returned directly from their case. Only ManagedElsewhere reads
// manager, and only MismatchedServices reads the two counts; with 3 expressions and 2 services it
// says "You passed 3 regular expressions & 2 Servicenames."
std::string adapterErrorText(int code, const adapter_error::Details& details)
{
    char text[512];
    const char* id = details.id.c_str();
    switch (code) {
    case adapter_error::UnknownInstanceId:
        std::snprintf(text, sizeof text, "The NetConfigInstanceId '%s' is not known.", id);
        break;
    case adapter_error::AdapterDeparted:
        std::snprintf(text, sizeof text, "The adapter denoted by '%s' has departed.", id);
        break;
    case adapter_error::ManagedElsewhere:
        std::snprintf(text, sizeof text,
                      "The adapter denoted by '%s' is already under management by another "
                      "process (0x%08x).",
                      id, details.manager);
        break;
    case adapter_error::TableFull:
        return "The Adapter Monitor's lookup table is full.";
    case adapter_error::NotManagedHere:
        std::snprintf(text, sizeof text,
                      "The adapter denoted by '%s' is not under management by this process.", id);
        break;
    case adapter_error::UnsupportedOs:
        return "This Operating System appears to be unsupported.";
    case adapter_error::NoMoreAdapters:
        return "There are no more adapters present.";
    case adapter_error::NotManaging:
        return "This process is not currently managing any adapter.";
    case adapter_error::NoServiceForHwid:
        std::snprintf(text, sizeof text, "No service configured for HWID '%s'.", id);
        break;
    case adapter_error::MismatchedServices:
        std::snprintf(text, sizeof text,
                      "Mismatched # of HWID regexp's & Service names.  You passed %d regular "
                      "expressions & %d Servicenames.",
                      details.expressions, details.services);
        break;
    default:
        return "Unknown internal Adapter Monitor error.";
    }
    return text;
}

// The position comes first in the message, and the bare code is also kept in code_.
adapter_error::adapter_error(int code, std::string_view file, int line, const Details& details)
    : std::runtime_error(positioned(file, line, adapterErrorText(code, details))), code_(code)
{
}

std::string_view aegisStatusName(int status) { return aegise5::status_name(status); }

aegis_error::aegis_error(int status, std::optional<std::string_view> text)
    : std::runtime_error(aegisText(status, text)), status_(status)
{
}

// Any code not listed here becomes "Logger error"; the returned name is the whole exception
// message.
std::string_view loggerErrorName(int code)
{
    switch (code) {
    case logger_error::FormatFailure:
        return "FormatFailure";
    case logger_error::BadCookie:
        return "BadCookie";
    case logger_error::BadFormatString:
        return "BadFormatString";
    case logger_error::ConfigNoType:
        return "ConfigNoType";
    case logger_error::ConfigError:
        return "ConfigError";
    case logger_error::ConfigBadType:
        return "ConfigBadType";
    case logger_error::NoGlobalLogger:
        return "NoGlobalLogger";
    default:
        return "Logger error";
    }
}

logger_error::logger_error(int code) : std::runtime_error(std::string(loggerErrorName(code))), code_(code)
{
}

// Some texts hold a placeholder that only the constructors taking an argument fill in. The
// constructor without an argument keeps it as written, so InvalidParameter's message reads
// "Paramter %s was invalid".
std::string_view zelapiResultText(int code)
{
    switch (code) {
    case zelapi_error::Success:
        return "Success";
    case zelapi_error::MultipleAdapters:
        return "More than one adapter was found";
    case zelapi_error::NoAdapter:
        return "No adapter found";
    case zelapi_error::InvalidParameter:
        return "Paramter %s was invalid";
    case zelapi_error::NotConnected:
        return "zelapi is not connected to an adapter at this time.";
    case zelapi_error::BadSize:
        return "The size member is not properly filled in (it was set to %d).";
    case zelapi_error::NotSupported:
        return "zelapi does not (yet) support %s.";
    case zelapi_error::BadBufferLength:
        return "Bad buffer length.";
    case zelapi_error::NdisFailure:
        return "NDIS returned failure.";
    case zelapi_error::StructureTooNew:
        return "The structure passed in is too new.";
    case zelapi_error::NotVxk3x:
        return "The requested operation can only be performed on an VXK3x adapter";
    default:  // InternalError, WrongCredentialType, NoCertificate and unknown codes
        return "zelapi internal error";
    }
}

zelapi_error::zelapi_error(int code, std::string_view file, int line)
    : std::runtime_error(std::string(zelapiResultText(code))), code_(code), file_(file), line_(line)
{
}

// Fills the first %s with the argument, so InvalidParameter with "length" gives "Paramter length
// was invalid".
zelapi_error::zelapi_error(int code, std::string_view file, int line, std::string_view argument)
    : std::runtime_error(expand(zelapiResultText(code), "%s", argument)),
      code_(code),
      file_(file),
      line_(line)
{
}

// Fills the first %d with the number in decimal, so BadSize with 12 ends "(it was set to 12)." A
// text that has %s but no %d, such as NotSupported's, keeps its %s.
zelapi_error::zelapi_error(int code, std::string_view file, int line, long long argument)
    : std::runtime_error(expand(zelapiResultText(code), "%d", std::to_string(argument))),
      code_(code),
      file_(file),
      line_(line)
{
}

}  // namespace zelutils
