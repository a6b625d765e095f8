// Placeholder until the page lands.
#pragma once

#include "orbx420/my_sheet.h"
#include "orbx420/page_context.h"

#include <optional>
#include <string_view>

namespace orbx420 {

inline const ui::DialogLayout& networks_page_placeholder_layout()
{
    static const ui::DialogLayout layout{107, "", 300, 200, "MS Shell Dlg", 8, "", true, {}};
    return layout;
}

class CWLanAvailableNetworkPage : public SheetPage {
public:
    explicit CWLanAvailableNetworkPage(PageContext& context) : SheetPage(networks_page_placeholder_layout()), context_(context) {}
    void apply_current() {}
    void reload_profiles() {}
    bool may_leave() { return true; }
    void refresh() {}
    void start_new_profile(const RT_BSS_ENTRY&, std::string_view) {}
    bool open_network() const { return false; }
    void start_survey() {}
    void set_activation_count(int) {}
    void stop_survey() {}
    bool survey_running() const { return false; }
    std::optional<RT_BSS_ENTRY> selected_network() const { return std::nullopt; }
    void foreground_update() {}
    void background_update() {}
    int help_height() const { return 60; }
    PageContext& context_;
};

}  // namespace orbx420
