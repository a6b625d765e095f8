// The profile files orbxctl exports and imports: registry files that may touch the utility's
// profile values under the product key and nothing else.
#pragma once

#include "winhost/regfile.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbxctl {

// "[HKEY_LOCAL_MACHINE\SOFTWARE\ORBX420]", the one key a profile file names.
std::string profile_key_header();

// The value names the profile store owns: Profile0..99, ProfileExt0..99 and the current pair.
bool is_profile_value(std::string_view name);

// What is wrong with a file's operations, as the registry read them ("line 3: only the key ...
// may be named"): a key other than the product key, a deleted key, a value that is not a profile
// value, or one set to what the store cannot read. Nothing when the file may be imported.
std::optional<std::string> profile_file_fault(const std::vector<winhost::RegFileOperation>& operations);

}  // namespace orbxctl
