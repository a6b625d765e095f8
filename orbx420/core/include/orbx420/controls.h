// The small controls of the utility's pages and main window: each one a control of a dialog, and
// the rules that make it more than the plain control. Like the dialog's other members they live
// as long as the dialog, and reach the controls only while its window exists. The Qt view draws
// them.
#pragma once

#include "ui/dialog.h"
#include "ui/meters.h"

#include <string_view>

namespace orbx420 {

using ui::Color;
using ui::ControlId;
using ui::Dialog;

// A key box that hides its secret: masked text is never edited in part.
class PasswordEdit {
public:
    PasswordEdit(Dialog& owner, ControlId id) : owner_(owner), id_(id) {}

    // After the owner put text in: an empty box shows plain text; otherwise the mask character
    // hides it, and the box takes the focus with all its text selected.
    void mask();
    // Typing (a change notification) shows the text plainly.
    void changed();
    // A left-button release inside a masked box empties it and shows plainly.
    void clicked();
    // While masked, End, Home, the arrows (pressed or released) and any key with Alt only select
    // the whole text again. True when the key was taken so.
    bool key(int virtual_key, bool alt);

    bool masked() { return owner_.view().is_masked(id_); }

private:
    Dialog& owner_;
    ControlId id_;
};

// The network-name box: losing the focus while empty selects item 0 (any available network).
class MyCombo {
public:
    MyCombo(Dialog& owner, ControlId id) : owner_(owner), id_(id) {}
    void lost_focus();

private:
    Dialog& owner_;
    ControlId id_;
};

// A picture by resource number, stretched over the control, with its text drawn over it.
class BitmapPicture {
public:
    BitmapPicture(Dialog& owner, ControlId id) : owner_(owner), id_(id) {}
    void set_bitmap(int resource) { owner_.view().set_image(id_, resource); }

private:
    Dialog& owner_;
    ControlId id_;
};

// A vertical bar of two pictures of one size: the lower, filled part shows the first, the rest
// the second.
class BitmapProgress {
public:
    BitmapProgress(Dialog& owner, ControlId id) : owner_(owner), id_(id) {}
    void set_bitmaps(int first, int second);
    void set_range(int low, int high);
    void set_position(int value);

private:
    Dialog& owner_;
    ControlId id_;
};

// Coloured text boxes and the coloured push button; black on button face, white for buttons,
// until set otherwise.

class ColorStatic {
public:
    ColorStatic(Dialog& owner, ControlId id) : owner_(owner), id_(id) {}
    void set_background(Color c);
    void set_text_color(Color c);

private:
    Dialog& owner_;
    ControlId id_;
    Color text_ = ui::rgb(0, 0, 0), background_ = ui::button_face;
};
using ColorEdit = ColorStatic;

class ColorBut {
public:
    ColorBut(Dialog& owner, ControlId id) : owner_(owner), id_(id) {}
    void set_color(Color fill, Color text = ui::rgb(0, 0, 0)) { owner_.view().set_colors(id_, text, fill); }

private:
    Dialog& owner_;
    ControlId id_;
};

}  // namespace orbx420
