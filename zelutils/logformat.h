// Expansion of a handler's format string for one record.
#pragma once

#include "zelutils/logrecord.h"

#include <string>
#include <string_view>

namespace zelutils {

// The format handlers use when theirs is empty.
inline constexpr std::string_view defaultLogFormat = "0x%(d-08x): %(s): %(m)";

// Copies the format, replacing "%%" by "%" and each "%(name)" or "%(name-conversion)" directive
// by its value: file, line, m (message), p (process id), pwd (current directory; conversion
// required), s (severity name), d (thread id), tick (tick count), t (time; the conversion is a
// strftime pattern). The conversion is a printf conversion without its '%', checked against the
// value's type. A lone '%' at the end is copied. Raises logger_error BadFormatString for '%'
// followed by anything else, an unknown or malformed directive, or an unclosed "%(".
std::string expandFormat(std::string_view format, const LogRecord& record);

// Compiles the directive grammar now. Static objects made while a library loads are destroyed
// only after its unload code has run, so a handler made at load can still format the library's
// unload line.
void prepareFormatExpansion();

}  // namespace zelutils
