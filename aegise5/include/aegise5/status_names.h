// The supplicant's status numbers and their names.
#pragma once

#include <string_view>

namespace aegise5 {

namespace status {
constexpr int not_associated = 3;
constexpr int success = 30;
constexpr int no_status_change = 33;
constexpr int buffer_too_small = 40;
constexpr int failure = 41;
constexpr int initialization_failure = 42;
constexpr int no_more_adapters = 45;
constexpr int not_adapter_context = 46;
constexpr int not_correct_context = 47;
constexpr int not_global_context = 49;
constexpr int not_iterator_context = 50;
constexpr int null_function_parameter = 51;
constexpr int null_context = 52;
constexpr int invalid_parameter = 59;
constexpr int adapter_currently_missing = 100;
}  // namespace status

// "AcStatusSuccess" for 30; "Unknown" for a number without a name.
std::string_view status_name(int number);

}  // namespace aegise5
