/*
 * Exercises the utility's custom controls on dialogs held by an in-memory host. Each test builds a
 * page and shows it modeless, so that its MemoryView holds the control's state; it then acts on
 * the control and reads that state back. BitmapProgress, MyCombo and ColorEdit sit on a page with
 * one control. PasswordEdit needs a Dialog subclass whose command, mouse and key hooks forward to
 * it, as a page owning the box would.
 */
#include "orbx420/controls.h"
#include "ui/dialog.h"
#include "ui/memory_view.h"

#include <gtest/gtest.h>

namespace {

using namespace ui;
using namespace orbx420;

// A page with one control of that kind, its window open in memory.
struct OneControl {
    // Members are set up in declaration order, so layout exists before page is built from it. The
    // page is shown here, so view() is valid once construction ends.
    OneControl(ControlId id, Kind kind)
        : layout{100, "", 100, 80, "Arial", 9, "", true, {{id, kind, {0, 0, 80, 60}}}}
    {
        host.show_modeless(page);
    }
    DialogLayout layout;
    Dialog page{layout};
    MemoryDialogHost host;
    MemoryView& view() { return *host.view_of(page); }
};

TEST(BitmapProgressTest, KeepsItsTwoPicturesAndPosition)
{
    OneControl one(1040, Kind::bitmap_progress);
    BitmapProgress bar(one.page, 1040);
    MemoryView& view = one.view();
    bar.set_bitmaps(150, 151);
    bar.set_range(0, 100);
    bar.set_position(100);
    EXPECT_EQ(view.image(1040), 150);
    EXPECT_EQ(view.second_image(1040), 151);
    EXPECT_EQ(view.position(1040), 100);
}

// A page with one masked key box, as the settings page has four.
const DialogLayout key_layout{
    101, "IDD_SETTING_DIALOG", 200, 100, "Arial", 9, "", true,
    {{1037, Kind::edit, {10, 10, 100, 12}, password}, {1001, Kind::button, {10, 30, 50, 14}}}};

class KeyPage : public Dialog {
public:
    KeyPage() : Dialog(key_layout) {}
    PasswordEdit key{*this, 1037};

protected:
    void on_command(ControlId id, int notification) override
    {
        // Only change notifications of the key box reach changed(); commands from other controls
        // are ignored.
        if (id == 1037 && notification == EN_CHANGE)
            key.changed();
    }
    void on_mouse_up(ControlId id) override
    {
        if (id == 1037)
            key.clicked();
    }
    // True only when the key box's handler takes the key; the test reads true as the key being
    // swallowed.
    bool on_key(ControlId id, int vk, bool alt) override { return id == 1037 && key.key(vk, alt); }
};

TEST(PasswordEditTest, AMaskedSecretIsNeverEditedInPart)
{
    KeyPage page;
    MemoryDialogHost host;
    host.show_modeless(page);
    MemoryView& view = *host.view_of(page);

    view.set_text(1037, "");
    page.key.mask();
    EXPECT_FALSE(view.is_masked(1037)) << "an empty box shows plain text";

    view.set_text(1037, "0123456789");
    page.key.mask();
    EXPECT_TRUE(view.is_masked(1037));
    EXPECT_EQ(view.focus(), 1037);
    EXPECT_TRUE(view.state(1037)->all_selected);

    // Each of the six navigation keys is swallowed while the box is masked; typing into the other
    // control between presses shows that activity elsewhere leaves the mask on.
    for (int vk : {VK_END, VK_HOME, VK_LEFT, VK_UP, VK_RIGHT, VK_DOWN}) {
        view.user_types(1001, "");  // nothing to do with the key box
        EXPECT_TRUE(view.user_presses_key(1037, vk)) << vk;
    }
    EXPECT_FALSE(view.user_presses_key(1037, 'A'));
    EXPECT_TRUE(view.user_presses_key(1037, 'A', true));
    // The keys just outside the VK_END to VK_DOWN range pass through, and 'A' is swallowed only
    // with alt held.
    EXPECT_FALSE(view.user_presses_key(1037, VK_END - 1));
    EXPECT_FALSE(view.user_presses_key(1037, VK_DOWN + 1));

    view.user_releases_mouse(1037);  // a click into the masked box empties it
    EXPECT_EQ(view.text(1037), "");
    EXPECT_FALSE(view.is_masked(1037));
    view.user_types(1037, "abc");  // typing shows what is typed
    EXPECT_EQ(view.text(1037), "abc");
    EXPECT_FALSE(view.is_masked(1037));
    view.user_releases_mouse(1037);  // a plain box keeps its text on a click
    EXPECT_EQ(view.text(1037), "abc");
    EXPECT_FALSE(view.user_presses_key(1037, VK_HOME)) << "plain text moves the caret as usual";

    page.key.mask();
    view.user_types(1037, "abcd");  // typing turns the mask off
    EXPECT_FALSE(view.is_masked(1037));
    host.close(page);
    EXPECT_EQ(host.view_of(page), nullptr);
}

TEST(MyComboTest, LeavingAnEmptyNameSelectsAnyAvailable)
{
    OneControl one(1036, Kind::combo_edit);
    MyCombo name(one.page, 1036);
    MemoryView& view = one.view();
    view.add_item(1036, "<Any available network>");
    view.add_item(1036, "Home");
    // Losing focus with the named entry selected keeps index 1; once the text is emptied, losing
    // focus selects index 0, the any-network entry.
    view.user_selects(1036, 1);
    name.lost_focus();
    EXPECT_EQ(view.selection(1036), 1);
    view.user_types(1036, "");
    name.lost_focus();
    EXPECT_EQ(view.selection(1036), 0);
    EXPECT_EQ(view.text(1036), "<Any available network>");
}

TEST(ColorStaticTest, EachColourKeepsTheOther)
{
    OneControl one(1050, Kind::edit);
    ColorEdit percent(one.page, 1050);
    MemoryView& view = one.view();
    percent.set_text_color(rgb(0, 128, 0));
    // The background is set after the text colour so that the check shows each setter leaves the
    // other value in place.
    percent.set_background(rgb(255, 255, 255));
    EXPECT_EQ(view.state(1050)->text_color, rgb(0, 128, 0));
    EXPECT_EQ(view.state(1050)->background, rgb(255, 255, 255));
}

}  // namespace
