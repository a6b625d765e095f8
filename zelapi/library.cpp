#include "zelapi/library.h"

#include "zelutils/errors.h"
#include "zelutils/logger.h"

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <memory>
#include <utility>

namespace zelapi {

namespace {

using zelutils::ZelLogSeverity;

// Owned by attachLibrary and detachLibrary: created at load and destroyed at unload, outside the
// order in which static objects are destroyed at exit.
std::atomic<ZelApiLib*> instance{nullptr};

// Any object of this library will do: its address names the library's module.
const char moduleMarker = 0;

void logDllMainException(const char* message) noexcept
{
    try {
        ZEL_LOG("zelapi.lib", ZelLogSeverity::Critical,
                "WARNING: Exception handled in ZELAPI DllMain!  The exception reports '%s'.",
                message);
    } catch (...) {
        // The logger itself failed; the caller reports the failure its own way.
    }
}

}  // namespace

void attachLibrary(bool loadedWithProgram, const void* baseAddress,
                   const std::filesystem::path& directory, SupplicantSetup supplicant)
{
    try {
        auto created = std::make_unique<ZelApiLib>(directory, &moduleMarker, std::move(supplicant));
        ZEL_LOG("zelapi.lib", ZelLogSeverity::Info, "ZELAPI.DLL is loading %s at 0x%08" PRIxPTR ".",
                loadedWithProgram ? "statically" : "dynamically",
                reinterpret_cast<std::uintptr_t>(baseAddress));
        std::unique_ptr<ZelApiLib> previous(instance.exchange(created.release()));
    } catch (const std::exception& error) {
        logDllMainException(error.what());
        throw;
    }
}

void detachLibrary(bool processTermination)
{
    std::unique_ptr<ZelApiLib> library(instance.exchange(nullptr));
    try {
        ZEL_LOG("zelapi.lib", ZelLogSeverity::Info, "ZELAPI.DLL unloading due to %s.",
                processTermination ? "process termination" : "FreeLibrary being called");
    } catch (const std::exception& error) {
        logDllMainException(error.what());
    }
    zelutils::installLogger(nullptr);
    library.reset();
}

ZelApiLib& library()
{
    ZelApiLib* library = instance.load();
    if (!library)
        ZEL_THROW_ZELAPI(zelutils::zelapi_error::InternalError);
    return *library;
}

}  // namespace zelapi
