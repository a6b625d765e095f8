// The pages' help files, read from the utility's folder into a document the help pane shows.
#pragma once

#include "orbx420/rtf.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace orbx420 {

enum class HelpPage { settings, networks, statistics, about };

// "Settings.rtf", "Networks.rtf", "Statistics.rtf", "About.rtf".
std::string_view help_file_name(HelpPage page);

// The file read and parsed; when it cannot be opened, the message "Open <name> file failed !"
// with the bare file name and an OK button, and nothing (the pane stays empty).
std::optional<RtfDocument> load_help(const std::filesystem::path& folder, std::string_view file_name);

}  // namespace orbx420
