/*
 * Logs export failures and warnings about oversized records on the "zelapi.api" facility.
 * runExport calls logExportFailure on every failing export and relies on it being noexcept.
 * warnLargerRecord is called by the exports that fill records, after their size checks and before
 * anything is written, and it picks one warning text for each kind of record.
 */
#include "frame.h"

#include "zelutils/logger.h"

namespace zelapi {

void logExportFailure(const char* exportName, const char* message) noexcept
{
    // The function is noexcept, so an exception escaping from the logger would end the process.
    // Swallowing it keeps the failing export's own result code intact.
    try {
        ZEL_LOG("zelapi.api", zelutils::ZelLogSeverity::Error, "%s: %s", exportName, message);
    } catch (...) {
        // The result code still reaches the caller.
    }
}

void warnLargerRecord(FilledRecord record, std::uint32_t size, std::uint32_t expected)
{
    // The sizes are converted to int to match the %d conversions.
    const auto given = static_cast<int>(size);
    const auto known = static_cast<int>(expected);
    const auto warn = zelutils::ZelLogSeverity::Warn;
    // Each case returns after its single log line, so exactly one warning is written for each kind
    // of record.
    switch (record) {
    case FilledRecord::Version:
        ZEL_LOG("zelapi.api", warn,
                "The version structure reports a size of %d, whereas this version of ZELAPI "
                "expects one of %d bytes.  I'm assuming extra members have been added at the end "
                "of the structure...",
                given, known);
        return;
    case FilledRecord::AdapterStatus:
        ZEL_LOG("zelapi.api", warn,
                "The adapter status structure reports a size of %d, whereas this version of "
                "ZELAPI expects one of %d bytes.  I'm assuming extra members have been added at "
                "the end of the structure...",
                given, known);
        return;
    case FilledRecord::Vxk3xConfig:
        ZEL_LOG("zelapi.api", warn,
                "The VXK3x config structure reports a size of %d, whereas this version of ZELAPI "
                "expects one of %d bytes.  I'm assuming extra members have been added at the end "
                "of the structure...",
                given, known);
        return;
    case FilledRecord::VxkConfig:
        ZEL_LOG("zelapi.api", warn,
                "The VXK configuration structure reports a size of %d, whereas this version of "
                "ZELAPI expects oneof %d bytes.  I'm assuming extra members have been added at "
                "the end of the structure...",
                given, known);
        return;
    }
}

}  // namespace zelapi
