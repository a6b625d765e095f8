// Dialog layouts as data: every control with its id, kind, place and size in dialog units,
// style and language key, as the suite's dialog tables give them.
#pragma once

#include "ui/view.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace ui {

enum class Kind : std::uint8_t {
    label,            // static text
    edit,             // edit box
    button,           // push button
    check_box,
    radio,
    group_box,
    drop_down,        // drop-down list
    combo_edit,       // editable drop-down (the network-name box)
    list_box,
    list_view,        // report list with columns
    slider,
    progress,         // progress bar
    picture,          // bitmap picture, stretched, with its text drawn over it
    bitmap_progress,  // vertical bar of two bitmaps
    signal_meter,     // eight bars lit by a signal percentage
    color_button,     // owner-drawn push button with a fill colour
    rich_edit,        // help pane
    histogram,        // scrolling line graph
    tab,              // the page sheet's tabs
};

// Styles, as far as they change how a control looks or behaves.
enum Style : std::uint32_t {
    style_none = 0,
    align_center = 1u << 0,
    align_right = 1u << 1,
    center_vertically = 1u << 2,
    read_only = 1u << 3,
    password = 1u << 4,
    multiline = 1u << 5,
    hidden = 1u << 6,
    disabled = 1u << 7,
    default_button = 1u << 8,
    border = 1u << 9,
    group_start = 1u << 10,  // first control of a radio group
    vertical = 1u << 11,
    sunken = 1u << 12,
    bold = 1u << 13,
};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct ControlLayout {
    ControlId id = 0;
    Kind kind = Kind::label;
    Rect place;  // dialog units
    std::uint32_t style = style_none;
    std::string_view key;   // language key in the dialog's section (or "MISC:key"); may be empty
    std::string_view text;  // the layout's own text, shown until the language texts are set
    int image = 0;          // picture resource number
};

struct DialogLayout {
    int resource = 0;
    std::string_view section;  // language section
    int width = 0, height = 0;  // dialog units
    std::string_view font = "MS Shell Dlg";
    int font_points = 8;
    std::string_view caption;  // the layout's caption
    bool child = false;         // a page or a child dialog: no frame of its own
    std::vector<ControlLayout> controls;

    const ControlLayout* find(ControlId id) const;
    std::vector<ControlId> ids() const;
};

// The dialog font's base units: the average character width and the character height, in
// pixels. A dialog unit is a quarter of the first horizontally and an eighth of the second
// vertically, so a layout keeps its proportions with any font.
struct BaseUnits {
    int x = 6, y = 13;
};

Rect to_pixels(const Rect& dialog_units, BaseUnits base);

}  // namespace ui
