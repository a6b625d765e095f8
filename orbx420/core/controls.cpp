/*
 * Small helpers that act on one control of an owner dialog through its view. PasswordEdit shows a
 * stored value masked and drops the mask as soon as the user edits or clicks. MyCombo falls back
 * to its first item when left empty. BitmapProgress forwards its settings to the view. ColorStatic
 * keeps both colours so that setting one resends the pair.
 */
#include "orbx420/controls.h"

namespace orbx420 {

using namespace ui;

void PasswordEdit::mask()
{
    // An empty field stays unmasked so that typing shows plainly.
    if (owner_.view().text(id_).empty()) {
        owner_.view().set_masked(id_, false);
        return;
    }
    owner_.view().set_masked(id_, true);
    owner_.view().set_focus(id_);
    owner_.view().select_all(id_);
}

void PasswordEdit::changed()
{
    // Any edit turns the mask off, leaving the text as typed.
    if (owner_.view().is_masked(id_))
        owner_.view().set_masked(id_, false);
}

void PasswordEdit::clicked()
{
    // Clicking a masked field discards the masked text and unmasks it, so the new value starts
    // empty.
    if (!owner_.view().is_masked(id_))
        return;
    owner_.view().set_text(id_, "");
    owner_.view().set_masked(id_, false);
}

bool PasswordEdit::key(int virtual_key, bool alt)
{
    // While masked, Alt or a key from VK_END to VK_DOWN only reselects the whole text and is
    // reported as handled; every other key passes on.
    if (!owner_.view().is_masked(id_) || !(alt || (virtual_key >= VK_END && virtual_key <= VK_DOWN)))
        return false;
    owner_.view().select_all(id_);
    return true;
}

void MyCombo::lost_focus()
{
    // An empty combo falls back to its first item when focus leaves.
    if (owner_.view().text(id_).empty())
        owner_.view().select(id_, 0);
}

void BitmapProgress::set_bitmaps(int first, int second)
{
    owner_.view().set_images(id_, first, second);
}

void BitmapProgress::set_range(int low, int high)
{
    owner_.view().set_range(id_, low, high);
}

void BitmapProgress::set_position(int value)
{
    owner_.view().set_position(id_, value);
}

void ColorStatic::set_background(Color c)
{
    background_ = c;
    owner_.view().set_colors(id_, text_, background_);
}

void ColorStatic::set_text_color(Color c)
{
    text_ = c;
    owner_.view().set_colors(id_, text_, background_);
}

}  // namespace orbx420
