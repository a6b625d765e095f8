/*
 * Helpers the pages share for language texts, error boxes, adapter lists and help panes; texts
 * from the language file are converted from ANSI to UTF-8 before a view gets them.
 */
#include "page_support.h"

#include "winhost/message_box.h"
#include "winhost/files.h"

#include <algorithm>
#include <cctype>

namespace orbx420::pages {

std::string ui_text(const Language& language, std::string_view section, std::string_view key,
                    std::size_t size)
{
    return winhost::ansi_to_utf8(language.text(section, key, size));
}

void set_layout_texts(const Language& language, ui::View& view, const ui::DialogLayout& layout,
                      std::string_view caption_key)
{
    // The caption is set only when a caption key is given.
    if (!caption_key.empty())
        view.set_caption(ui_text(language, layout.section, caption_key, kNameSize));
    constexpr std::string_view misc = "MISC:";
    for (const ui::ControlLayout& c : layout.controls) {
        // A control without a key keeps the text its layout gives it.
        if (c.key.empty())
            continue;
        // The "MISC:" prefix is stripped and the rest is looked up in the MISC section. Example:
        // "MISC:_HELP_01" reads "_HELP_01" from MISC.
        if (c.key.starts_with(misc))
            view.set_text(c.id, misc_text(language, c.key.substr(misc.size())));
        else
            view.set_text(c.id, ui_text(language, layout.section, c.key));
    }
}

void show_error(const Language& language, const std::string& text, std::string_view caption_key)
{
    const std::string caption = language.misc(caption_key, kNameSize);
    winhost::MessageBox(nullptr, text.c_str(), caption.c_str(),
                        winhost::MB_OK | winhost::MB_ICONERROR);
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    // The four-iterator std::equal returns false for different lengths. The unsigned char cast
    // keeps std::tolower from receiving a negative char.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

void fill_adapters(ui::View& view, ui::ControlId list, const std::vector<std::string>& names)
{
    // The list is cleared first, so refilling does not duplicate names. With no names, nothing is
    // selected.
    view.clear_items(list);
    for (const std::string& name : names)
        view.add_item(list, winhost::ansi_to_utf8(name));
    if (!names.empty())
        view.select(list, 0);
}

void show_help_pane(ui::View& view, ui::ControlId group, ui::ControlId text, bool shown)
{
    view.show(group, shown);
    view.show(text, shown);
}

}  // namespace orbx420::pages
