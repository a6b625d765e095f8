// The utility's shared functions: its command line, the operating-system code, the state of a service, the count of running
// copies, and opening the adapter.
#pragma once

#include "orbx420/page_context.h"
#include "orbx420/product_values.h"
#include "orbx420/radio_control.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orbx420 {

// The command line after the program name, examined by position: a second character 'Z' (the
// wizard's "\Z") is a setup start and counts as 'H'; a second character 'H' starts hidden.
struct StartSwitches {
    bool hidden = false;
    bool setup = false;
};
StartSwitches parse_command_line(std::string_view arguments);

// The full path of the running program up to its last separator.
std::filesystem::path program_folder();

// 1 to 7 by platform and version (5.1 is 6, Windows XP); 0 for anything else, Vista included.
int os_code();
inline bool xp_or_later(int code) { return code >= 6; }

// 1 running, 0 stopped, -2 any other state, -1 when the manager or the service cannot be asked.
int service_state(std::string_view name);

// True when at least two processes whose program name contains "orbx420.exe" run.
bool two_copies_running();

// Names the simulated machine this process talks to: it changes when the machine restarts, and
// with it every handle to the adapter loses its meaning.
std::uint64_t machine_epoch();

// Lists the adapters into app.adapter_names, binds adapter 0 (stopping a bound one first) and
// answers whether RT_Initialize succeeded.
bool open_adapter(RadioControl& radio, AppState& app);

}  // namespace orbx420
