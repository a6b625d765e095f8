// The Settings and About pages and the Advanced and Ad Hoc dialogs for `orbx420 --render DIR`.
#pragma once

#include <filesystem>

namespace ui {
class Artwork;
}

namespace orbx420 {

class Language;

// settings.png, about.png, advanced-settings.png, adhoc-setting.png, filled as a user sees them.
// False when one could not be written (with a message on standard error).
bool render_settings_about(const ui::Artwork& art, const Language& language,
                           const std::filesystem::path& out);

}  // namespace orbx420
