// What the Settings, Advanced, Ad Hoc and About dialogs share: their labels from the language
// file, texts as the view shows them (UTF-8), and the error boxes of the utility.
#pragma once

#include "orbx420/language.h"
#include "ui/dialog.h"

#include <string>
#include <string_view>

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

}  // namespace orbx420::pages
