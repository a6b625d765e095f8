// What the pages and the Advanced and Ad Hoc dialogs share: their labels from the language file,
// texts as the view shows them (UTF-8), the adapter list, the help pane and the error boxes.
#pragma once

#include "orbx420/language.h"
#include "ui/dialog.h"

#include <string>
#include <string_view>
#include <vector>

namespace orbx420::pages {

// A language text as the view shows it.
std::string ui_text(const Language& language, std::string_view section, std::string_view key,
                    std::size_t size = kLabelSize);
inline std::string misc_text(const Language& language, std::string_view key,
                             std::size_t size = kLabelSize)
{
    return ui_text(language, kMiscSection, key, size);
}

// Every control of the layout with a key gets its text ("MISC:key" from the MISC section);
// the caption from `caption_key` when given.
void set_layout_texts(const Language& language, ui::View& view, const ui::DialogLayout& layout,
                      std::string_view caption_key = {});

// An error box: the text and the caption from MISC, with the error icon.
void show_error(const Language& language, const std::string& text, std::string_view caption_key);

bool equals_ignoring_case(std::string_view a, std::string_view b);

// The adapters' names in a page's adapter list, the first one selected.
void fill_adapters(ui::View& view, ui::ControlId list, const std::vector<std::string>& names);

// A page's help pane: its frame and its text shown or hidden together.
void show_help_pane(ui::View& view, ui::ControlId group, ui::ControlId text, bool shown);

}  // namespace orbx420::pages
