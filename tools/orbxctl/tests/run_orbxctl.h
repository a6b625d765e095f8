// Runs orbxctl as a user does: arguments in (no shell between), standard output, standard error
// and the exit code out.
#pragma once

#include "testing/paths.h"
#include "testing/run_program.h"

#include <string>
#include <vector>

namespace orbxctl_test {

using Outcome = orbx_testing::ProgramOutcome;
using RunOptions = orbx_testing::RunOptions;

inline Outcome run_orbxctl(const std::vector<std::string>& args, const RunOptions& options = {})
{
    return orbx_testing::run_program(orbx_testing::built("orbxctl"), args, options);
}

inline int count_lines(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

}  // namespace orbxctl_test
