// The vendor code's error family. Every failure is raised as one of these; all derive from
// std::runtime_error and what() is the text the logs show.
#pragma once

#include "winhost/types.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelutils {

// The name of the source unit in a path from __FILE__: its last component.
std::string_view sourceUnit(std::string_view path);

// A failed Windows call. what(): the US-English system message without its trailing line break,
// or "Unknown windows error 0x" and the code in lower-case hexadecimal in 8 blank-padded columns.
class win32_error : public std::runtime_error {
public:
    explicit win32_error(winhost::DWORD code);
    winhost::DWORD code() const { return code_; }

private:
    winhost::DWORD code_;
};

// A hardware or access fault. what(): the Windows name of the exception code, for example
// "EXCEPTION_ACCESS_VIOLATION", or "Unknown SE code 0x" and the code in 8 blank-padded columns.
class se_error : public std::runtime_error {
public:
    explicit se_error(std::uint32_t code);
};

constexpr std::uint32_t EXCEPTION_ACCESS_VIOLATION = 0xC0000005;

// The values adapter monitor texts need; each code uses the ones its text names.
struct AdapterErrorDetails {
    std::string id;              // NetCfgInstanceId or hardware id
    winhost::DWORD manager = 0;  // process id of the managing process
    int expressions = 0;
    int services = 0;
};

// An adapter monitor failure. what(): "unit(line): " and the code's text.
class adapter_error : public std::runtime_error {
public:
    enum Code {
        UnknownInstanceId = 0,     // %s: the NetCfgInstanceId
        AdapterDeparted = 1,       // %s
        ManagedElsewhere = 2,      // %s and the manager's process id
        TableFull = 3,
        NotManagedHere = 4,        // %s
        UnsupportedOs = 5,
        NoMoreAdapters = 6,
        NotManaging = 7,
        NoServiceForHwid = 8,      // %s: the hardware id
        MismatchedServices = 9,    // the two counts
    };
    using Details = AdapterErrorDetails;

    adapter_error(int code, std::string_view file, int line, const Details& details = {});
    int code() const { return code_; }

private:
    int code_;
};

// The text of an adapter monitor code, without the source position.
std::string adapterErrorText(int code, const adapter_error::Details& details);

// A supplicant failure. what(): the status name, then " (" text ")" when the supplicant gave one.
class aegis_error : public std::runtime_error {
public:
    aegis_error(int status, std::optional<std::string_view> text);
    int status() const { return status_; }

private:
    int status_;
};

// "AcStatusNewAdapter" ... for the supplicant's status numbers; "Unknown" for any other.
std::string_view aegisStatusName(int status);

// A logging framework failure. what(): the code's name.
class logger_error : public std::runtime_error {
public:
    enum Code {
        FormatFailure = 0,
        BadCookie = 1,
        BadFormatString = 2,
        ConfigNoType = 3,
        ConfigError = 4,
        ConfigBadType = 5,
        NoGlobalLogger = 6,
    };
    explicit logger_error(int code);
    int code() const { return code_; }

private:
    int code_;
};

std::string_view loggerErrorName(int code);

// The chipset access library's own error: a result code with the place it was raised.
// what(): the code's text formatted with its argument (a parameter name for InvalidParameter,
// the size passed for BadSize).
class zelapi_error : public std::runtime_error {
public:
    enum Code {
        Success = 0,
        MultipleAdapters = 1,
        NoAdapter = 2,
        InvalidParameter = 3,
        InternalError = 4,
        NotConnected = 5,
        BadSize = 6,
        WrongCredentialType = 7,
        NotSupported = 8,
        BadBufferLength = 9,
        NdisFailure = 10,
        NoCertificate = 11,
        StructureTooNew = 12,
        NotVxk3x = 13,
    };

    zelapi_error(int code, std::string_view file, int line);
    zelapi_error(int code, std::string_view file, int line, std::string_view argument);
    zelapi_error(int code, std::string_view file, int line, long long argument);

    int code() const { return code_; }
    const std::string& file() const { return file_; }
    int line() const { return line_; }

private:
    int code_;
    std::string file_;
    int line_;
};

// The message text of a result code as the table holds it, with its "%s" or "%d" unexpanded;
// codes outside the table give "zelapi internal error".
std::string_view zelapiResultText(int code);

}  // namespace zelutils

// Raise an error with the current source position.
#define ZEL_THROW_ZELAPI(code, ...) \
    throw ::zelutils::zelapi_error((code), ::zelutils::sourceUnit(__FILE__), __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define ZEL_THROW_ADAPTER(code, ...) \
    throw ::zelutils::adapter_error((code), ::zelutils::sourceUnit(__FILE__), __LINE__ __VA_OPT__(, ) __VA_ARGS__)
