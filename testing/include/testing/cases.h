// Cases of parameterised tests, named. The name is the test's suffix and what gtest prints for
// the parameter, so a test keeps one short name from run to run (gtest would otherwise print
// the case's bytes, pointers included).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace orbx_testing {

struct NamedCase {
    const char* name;
};

inline std::ostream& operator<<(std::ostream& out, const NamedCase& c) { return out << c.name; }

// The name generator of INSTANTIATE_TEST_SUITE_P.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

}  // namespace orbx_testing
