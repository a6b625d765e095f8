// A test that needs an outside tool skips itself where the tool is missing, on a developer's
// machine. In CI (CI=true) the set-up installs every tool, so a missing one fails the test: a
// skip there would hide a check that never ran.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace orbx_testing {

inline bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

}  // namespace orbx_testing

#define ORBX_SKIP_WITHOUT_TOOL(why)                                       \
    do {                                                                  \
        if (::orbx_testing::in_ci())                                      \
            FAIL() << why << " (CI=true: every tool must be installed)"; \
        else                                                              \
            GTEST_SKIP() << why;                                          \
    } while (0)
