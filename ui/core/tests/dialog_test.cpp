/*
 * Tests that a modal run of a Dialog through MemoryDialogHost calls on_init and on_destroy once
 * each and ends with the clicked button or the class's own end() result. It also tests that the
 * window starts from the layout's texts and styles, and that to_pixels maps dialog units to pixels
 * with neighbouring controls staying flush.
 */
#include "ui/dialog.h"
#include "ui/layout.h"
#include "ui/memory_view.h"

#include <gtest/gtest.h>

namespace {

using namespace ui;

// host.modal_runs() records layout 155. Its check box 1001 starts hidden, and id 1002 is absent.
const DialogLayout question{155, "IDD_CANCEL_MODIFY", 180, 60, "MS Shell Dlg", 8, "Save?", false,
                            {{1000, Kind::label, {7, 7, 166, 20}, style_none, "_STATIC_01", "Save the changes?"},
                             {IDOK, Kind::button, {30, 38, 50, 14}, default_button, "_SAVE", "&Save"},
                             {IDCANCEL, Kind::button, {100, 38, 50, 14}, style_none, "_CANCEL", "Cancel"},
                             {1001, Kind::check_box, {7, 28, 80, 10}, hidden, "", "Keep quiet"}}};

// Counts the lifecycle calls, so each case can check that each one happens exactly once.
struct Question : Dialog {
    Question() : Dialog(question) {}
    int inits = 0, destroys = 0;
    bool on_init() override { return ++inits, true; }
    void on_destroy() override { ++destroys; }
};

TEST(DialogTest, AModalRunEndsWithTheButtonTheUserClicks)
{
    struct Case {
        const char* name;
        std::function<void(Dialog&, MemoryView&)> user;
        int result;
    };
    // Each responder acts while the dialog is shown. Doing nothing ends the run with IDCANCEL. A
    // disabled OK button takes no click, so that case ends the same way.
    const Case cases[] = {
        {"save", [](Dialog&, MemoryView& v) { v.user_clicks(IDOK); }, IDOK},
        {"cancel", [](Dialog&, MemoryView& v) { v.user_clicks(IDCANCEL); }, IDCANCEL},
        {"window closed", [](Dialog&, MemoryView&) {}, IDCANCEL},
        {"disabled button", [](Dialog&, MemoryView& v) { v.enable(IDOK, false); v.user_clicks(IDOK); }, IDCANCEL},
        {"ended by the class", [](Dialog& d, MemoryView&) { d.end(42); }, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh dialog and host for each case keep counts and recorded runs from carrying over
        // between cases.
        Question dialog;
        MemoryDialogHost host;
        host.responder = c.user;
        EXPECT_EQ(host.run_modal(dialog), c.result);
        EXPECT_EQ(dialog.inits, 1);
        EXPECT_EQ(dialog.destroys, 1);
        EXPECT_FALSE(dialog.exists());
        EXPECT_EQ(host.modal_runs(), std::vector<int>{155});
    }
}

TEST(DialogTest, TheWindowStartsWithTheLayoutsTextsAndStyles)
{
    Question dialog;
    MemoryDialogHost host;
    host.responder = [](Dialog&, MemoryView& v) {
        EXPECT_EQ(v.caption(), "Save?");
        EXPECT_EQ(v.text(1000), "Save the changes?");
        EXPECT_EQ(v.kind(IDOK), Kind::button);
        EXPECT_FALSE(v.is_visible(1001));
        EXPECT_FALSE(v.has(1002));
        v.user_clicks(1001);  // hidden: takes no click
        EXPECT_EQ(v.check(1001), Check::unchecked);
        // Once shown, the box toggles on each click.
        v.show(1001, true);
        v.user_clicks(1001);
        EXPECT_EQ(v.check(1001), Check::checked);
        v.user_clicks(1001);
        EXPECT_EQ(v.check(1001), Check::unchecked);
    };
    host.run_modal(dialog);
}

TEST(LayoutTest, DialogUnitsFollowTheFontsBaseUnits)
{
    // The classic 8-point dialog font (6 × 13) and a larger one keep the same proportions.
    EXPECT_EQ(to_pixels({0, 0, 4, 8}, {6, 13}), (Rect{0, 0, 6, 13}));
    // x scales by base.x / 4 and y by base.y / 8, rounded. Left is 7·6/4 = 10.5 → 11 and right is
    // 57·6/4 = 85.5 → 86, giving width 75. Top is 7·13/8 ≈ 11.4 → 11 and bottom is 21·13/8 ≈ 34.1
    // → 34, giving height 23.
    EXPECT_EQ(to_pixels({7, 7, 50, 14}, {6, 13}), (Rect{11, 11, 75, 23}));
    EXPECT_EQ(to_pixels({7, 7, 50, 14}, {8, 16}), (Rect{14, 14, 100, 28}));
    // Neighbours stay flush: the right edge of one is the left edge of the next.
    const Rect a = to_pixels({3, 0, 5, 8}, {7, 15}), b = to_pixels({8, 0, 5, 8}, {7, 15});
    // Both edges are the same 8-unit corner, 8·7/4 = 14 pixels, so they are computed identically.
    EXPECT_EQ(a.x + a.width, b.x);
    EXPECT_EQ(question.find(IDCANCEL)->text, "Cancel");
    EXPECT_EQ(question.find(9999), nullptr);
    // ids() lists the controls in layout order.
    EXPECT_EQ(question.ids(), (std::vector<ControlId>{1000, IDOK, IDCANCEL, 1001}));
}

// Controls laid end to end in dialog units meet in pixels too, down a column as along a row,
// whatever the font's base units: sizes that round on their own would open gaps or overlaps.
TEST(LayoutTest, StackedControlsStayFlushBothWays)
{
    const BaseUnits bases[] = {{6, 13}, {7, 15}, {5, 11}, {8, 16}, {9, 19}};
    // Odd sizes give fractional pixel edges, where rounding each size on its own would drift.
    const int sizes[] = {1, 3, 5, 7, 9, 11, 13, 2, 14};
    for (const BaseUnits& base : bases) {
        SCOPED_TRACE(std::to_string(base.x) + "x" + std::to_string(base.y));
        // `at` is the shared edge in dialog units; each neighbouring pair is checked against it
        // vertically and horizontally.
        int at = 1;
        for (std::size_t i = 0; i + 1 < std::size(sizes); ++i) {
            SCOPED_TRACE(at);
            const Rect above = to_pixels({4, at, 20, sizes[i]}, base);
            const Rect below = to_pixels({4, at + sizes[i], 20, sizes[i + 1]}, base);
            EXPECT_EQ(above.y + above.height, below.y);
            const Rect left = to_pixels({at, 4, sizes[i], 10}, base);
            const Rect right = to_pixels({at + sizes[i], 4, sizes[i + 1], 10}, base);
            EXPECT_EQ(left.x + left.width, right.x);
            at += sizes[i];
        }
    }
}

}  // namespace
