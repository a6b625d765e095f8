// The text values of the product key (HKLM\SOFTWARE\ORBX420) through which the utility, the
// wizard and setup tell each other how far things got. Both programs read and write them; each
// copies what it reads.
#pragma once

#include <string>
#include <string_view>

namespace orbx420 {

// Names of the hand-shake values.
inline constexpr const char* kSetupStatusValue = "SetupStatus";  // "255": the first run is done
inline constexpr const char* kUtilityCallValue = "UtilityCall";  // "1": started by the utility
inline constexpr const char* kLinkedSsidValue = "LinkedSSID";    // network of the association
inline constexpr const char* kFirstTimeValue = "FirstTime";      // "1" from setup, "2" after
inline constexpr const char* kCloseLgValue = "CloseLG";          // not "0": the wizard must end
inline constexpr const char* kCountryValue = "Country";
inline constexpr const char* kDisplaySelectUtilityValue = "DisplaySelectUtility";

inline constexpr std::string_view kSetupDone = "255";

// Read into a 256-byte buffer, as both programs do: a value that is missing, longer than that,
// not a text or cannot be read is the empty text; the text ends at its first zero byte.
std::string read_product_value(std::string_view name);

// Written as REG_SZ without a terminator, the key opened for writing (nothing is created). False
// when the key or the value could not be written.
bool write_product_value(std::string_view name, std::string_view text);

}  // namespace orbx420
