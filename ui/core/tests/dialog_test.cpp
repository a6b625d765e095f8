#include "ui/dialog.h"
#include "ui/layout.h"
#include "ui/memory_view.h"

#include <gtest/gtest.h>

namespace {

using namespace ui;

const DialogLayout question{155, "IDD_CANCEL_MODIFY", 180, 60, "MS Shell Dlg", 8, "Save?", false,
                            {{1000, Kind::label, {7, 7, 166, 20}, style_none, "_STATIC_01", "Save the changes?"},
                             {IDOK, Kind::button, {30, 38, 50, 14}, default_button, "_SAVE", "&Save"},
                             {IDCANCEL, Kind::button, {100, 38, 50, 14}, style_none, "_CANCEL", "Cancel"},
                             {1001, Kind::check_box, {7, 28, 80, 10}, hidden, "", "Keep quiet"}}};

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
    const Case cases[] = {
        {"save", [](Dialog&, MemoryView& v) { v.user_clicks(IDOK); }, IDOK},
        {"cancel", [](Dialog&, MemoryView& v) { v.user_clicks(IDCANCEL); }, IDCANCEL},
        {"window closed", [](Dialog&, MemoryView&) {}, IDCANCEL},
        {"disabled button", [](Dialog&, MemoryView& v) { v.enable(IDOK, false); v.user_clicks(IDOK); }, IDCANCEL},
        {"ended by the class", [](Dialog& d, MemoryView&) { d.end(42); }, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
    EXPECT_EQ(to_pixels({7, 7, 50, 14}, {6, 13}), (Rect{11, 11, 75, 23}));
    EXPECT_EQ(to_pixels({7, 7, 50, 14}, {8, 16}), (Rect{14, 14, 100, 28}));
    // Neighbours stay flush: the right edge of one is the left edge of the next.
    const Rect a = to_pixels({3, 0, 5, 8}, {7, 15}), b = to_pixels({8, 0, 5, 8}, {7, 15});
    EXPECT_EQ(a.x + a.width, b.x);
    EXPECT_EQ(question.find(IDCANCEL)->text, "Cancel");
    EXPECT_EQ(question.find(9999), nullptr);
    EXPECT_EQ(question.ids(), (std::vector<ControlId>{1000, IDOK, IDCANCEL, 1001}));
}

}  // namespace
