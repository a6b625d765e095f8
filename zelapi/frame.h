// The frame every export runs in: failures become result codes and one log line, and nothing
// leaves the export as an exception.
//
// The caller's memory is only reached through the checked copies of callermemory.h, which raise
// se_error for memory that cannot be reached: that is where an access fault of the caller's
// making turns into an exception. A fault in the library's own memory is a bug and is left to end
// the process; no signal is turned into an exception.
#pragma once

#include "zelutils/errors.h"

#include <cstdint>
#include <exception>
#include <new>

namespace zelapi {

// Logs "<export>: <message>" at error severity in zelapi.api; a failing logger is ignored.
void logExportFailure(const char* exportName, const char* message) noexcept;

// The records the library fills and accepts larger than it knows.
enum class FilledRecord { Version, AdapterStatus, Vxk3xConfig, VxkConfig };

// Logs the warning for a record larger than expected; only the known members are filled.
void warnLargerRecord(FilledRecord record, std::uint32_t size, std::uint32_t expected);

template <typename Body>
int runExport(const char* exportName, Body&& body) noexcept
{
    try {
        return body();
    } catch (const zelutils::zelapi_error& error) {
        logExportFailure(exportName, error.what());
        return error.code();
    } catch (const std::bad_alloc&) {
        logExportFailure(exportName, "bad allocation");
        return zelutils::zelapi_error::InternalError;
    } catch (const std::exception& error) {
        logExportFailure(exportName, error.what());
        return zelutils::zelapi_error::InternalError;
    } catch (...) {
        logExportFailure(exportName, "unknown exception");
        return zelutils::zelapi_error::InternalError;
    }
}

}  // namespace zelapi
