// The library object's life: made when the library is loaded into a process, gone at unload.
#pragma once

#include "zelapi/zelapilib.h"

#include <filesystem>

namespace zelapi {

// Creates the library object with logging set up from `directory`, reaching the supplicant through
// `supplicant`, and logs the load line ("statically" for a library loaded with the program).
// Raises what the creation raised, after logging it at critical severity.
void attachLibrary(bool loadedWithProgram, const void* baseAddress,
                   const std::filesystem::path& directory,
                   SupplicantSetup supplicant = realSupplicant());

// Logs the unload line, puts the framework's empty logger in place and destroys the library
// object. Never raises.
void detachLibrary(bool processTermination);

// The library object; raises zelapi_error InternalError while there is none.
ZelApiLib& library();

}  // namespace zelapi
