// The next steps orbx-host suggests to a person at a terminal after a step that sets up the
// machine.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orbx_host {

struct NextStep {
    std::string program;         // a program of the suite, found beside orbx-host
    std::string_view arguments;  // what follows it on the command line
    std::string_view what;       // what it does, in a few words
};

// Prints the steps when standard output is a terminal; nothing otherwise.
void tell_next_steps(std::span<const NextStep> steps);

// After the machine is set up (init) or started: start the utility, or list the networks.
void tell_first_steps();

}  // namespace orbx_host
