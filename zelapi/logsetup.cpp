/*
 * Configures the logger from zelapilogging.cfg in the given directory. Without such a file, or
 * when it is a directory, a debug handler takes Debug records of zelapi and zelutils facilities
 * except those whose part after the dot starts with ndis. A file that cannot be opened configures
 * the logger from empty input.
 */
#include "zelapi/zelapilib.h"

#include <fstream>
#include <sstream>

namespace zelapi {

void setUpLogging(zelutils::Logger& logger, const std::filesystem::path& directory)
{
    using zelutils::ZelLogSeverity;
    const std::filesystem::path file = directory / "zelapilogging.cfg";
    std::error_code error;
    if (!std::filesystem::exists(file, error) || std::filesystem::is_directory(file, error)) {
        logger.setThreshold(ZelLogSeverity::Debug);
        logger.addHandler(std::make_shared<zelutils::DebugHandler>(
            R"((zelapi|zelutils)\.(?!ndis).*)", "", ZelLogSeverity::Debug));
        return;
    }
    std::ifstream in(file);
    if (!in) {
        std::istringstream empty;
        logger.configure(empty);
        return;
    }
    logger.configure(in);
}

}  // namespace zelapi
