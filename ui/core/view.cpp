/*
 * View helpers built only on its own set_check and items calls: check one button of a radio run,
 * or find an item's index by its text.
 */
#include "ui/view.h"

namespace ui {

void View::check_radio(ControlId first, ControlId last, ControlId id) {
    // Ids from first to last inclusive are all visited, so an id outside the run leaves every
    // button unchecked.
    for (ControlId each = first; each <= last; ++each)
        set_check(each, each == id ? Check::checked : Check::unchecked);
}

int View::find_item(ControlId id, std::string_view text) const {
    const std::vector<std::string> list = items(id);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == text) return int(i);
    // The first equal item wins when texts repeat; -1 when none matches.
    return -1;
}

}  // namespace ui
