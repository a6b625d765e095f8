#include "ui/memory_view.h"

#include <gtest/gtest.h>

namespace {

TEST(MemoryViewTest, AViewWithALayoutIgnoresIdsItDoesNotHave) {
    ui::MemoryView view({1001, 1002});
    view.set_text(1001, "Name");
    view.set_text(1003, "lost");
    EXPECT_EQ(view.text(1001), "Name");
    EXPECT_FALSE(view.has(1003));
    EXPECT_EQ(view.text(1003), "");
    EXPECT_EQ(view.add_item(1003, "x"), -1);
    EXPECT_FALSE(view.is_visible(1003));
}

TEST(MemoryViewTest, SelectionFollowsItemsAndShowsTheItemAsText) {
    ui::MemoryView view;
    EXPECT_EQ(view.add_item(5, "64 bits"), 0);
    EXPECT_EQ(view.add_item(5, "128 bits"), 1);
    EXPECT_EQ(view.add_item(5, "256 bits"), 2);
    view.select(5, 2);
    EXPECT_EQ(view.text(5), "256 bits");
    view.remove_item(5, 0);
    EXPECT_EQ(view.selection(5), 1);
    view.remove_item(5, 1);
    EXPECT_EQ(view.selection(5), -1);
    view.select(5, 7);
    EXPECT_EQ(view.selection(5), -1);
    EXPECT_EQ(view.find_item(5, "128 bits"), 0);
    EXPECT_EQ(view.find_item(5, "256 bits"), -1);
}

TEST(MemoryViewTest, RadioGroupChecksOneAndClearsTheRest) {
    ui::MemoryView view;
    view.check_radio(10, 13, 12);
    view.check_radio(10, 13, 11);
    for (ui::ControlId id = 10; id <= 13; ++id)
        EXPECT_EQ(view.check(id), id == 11 ? ui::Check::checked : ui::Check::unchecked) << id;
}

TEST(MemoryViewTest, TypingIsCutToTheLimitAndNotReportedAsAProgramChange) {
    ui::MemoryView view;
    std::vector<ui::ControlId> changed;
    view.on_change = [&](ui::ControlId id) { changed.push_back(id); };
    view.set_limit(7, 5);
    view.user_types(7, "abcdefgh");
    EXPECT_EQ(view.text(7), "abcde");
    view.set_caption("Wireless");
    EXPECT_EQ(changed, (std::vector<ui::ControlId>{7, ui::window_id}));
}

}  // namespace
