/*
 * Tests MemoryView on its own: calls on unknown ids, item and row selection, radio groups, typing
 * limits and change reports, report-list events, timers and graphs. ListEvents records what
 * reaches the Events interface, and list_layout gives a view with a report list (20) and a
 * drop-down (21).
 */
#include "ui/memory_view.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A view built from ids cannot grow, so 1003 stays absent. Its text is dropped, queries answer
// empty values, and add_item answers -1.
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

// A view made without ids creates control 5 at first use. Trace: three items are added and item 2
// is selected. Removing item 0 shifts the selection to 1. Removing item 1 removes the selected
// item and clears the selection. Index 7 is out of range. Only "128 bits" remains, at index 0.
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

// The second call must undo the first, leaving 11 as the only checked id of 10..13.
TEST(MemoryViewTest, RadioGroupChecksOneAndClearsTheRest) {
    ui::MemoryView view;
    view.check_radio(10, 13, 12);
    view.check_radio(10, 13, 11);
    for (ui::ControlId id = 10; id <= 13; ++id)
        EXPECT_EQ(view.check(id), id == 11 ? ui::Check::checked : ui::Check::unchecked) << id;
}

// The 7 in `changed` comes from set_limit rather than from typing, and the caption change reports
// as window_id.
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

// Records what the user does to a report list and when timers are due.
struct ListEvents : ui::Events {
    // The commands hold (id, notification) pairs and the column clicks hold (id, column) pairs, in
    // the order heard.
    std::vector<std::pair<ui::ControlId, int>> commands, column_clicks;
    std::vector<int> timers;
    void command(ui::ControlId id, int code) override { commands.emplace_back(id, code); }
    void mouse_up(ui::ControlId) override {}
    bool key(ui::ControlId, int, bool) override { return false; }
    void column_click(ui::ControlId id, int column) override { column_clicks.emplace_back(id, column); }
    void timer(int id) override { timers.push_back(id); }
};

// The list view (20) and drop-down (21) are the only ids this view has, so 99 is unknown.
const ui::DialogLayout list_layout{
    1, "", 100, 100, "Arial", 9, "", true, {{20, ui::Kind::list_view, {0, 0, 90, 90}}, {21, ui::Kind::drop_down, {0, 0, 9, 9}}}};

// Rows keep the order given, unsorted. select on the list counts rows and leaves the text empty.
// set_rows drops any selection, and the unknown id 99 answers empty lists.
TEST(MemoryViewTest, AReportListKeepsItsRowsInTheirOrderAndSelectsRows) {
    ui::MemoryView view(list_layout);
    view.set_columns(20, {{"Name", 145}, {"Signal", 55}});
    view.set_rows(20, {{{"b", "9 %"}, 133, 1}, {{"a", "85 %"}, 132, 0}});
    ASSERT_EQ(view.rows(20).size(), 2u);
    EXPECT_EQ(view.rows(20)[0].texts[0], "b");
    EXPECT_EQ(view.rows(20)[1].data, 0);
    view.select(20, 1);
    EXPECT_EQ(view.selection(20), 1) << "rows, not items, are selected";
    EXPECT_EQ(view.text(20), "");
    view.select(20, 2);
    EXPECT_EQ(view.selection(20), -1);
    view.select(20, 0);
    view.set_rows(20, {{{"c"}, 0, 5}});
    EXPECT_EQ(view.selection(20), -1) << "new rows come without a selection";
    view.set_sort_mark(20, 1, false);
    EXPECT_EQ(view.state(20)->sort_column, 1);
    EXPECT_FALSE(view.state(20)->sort_ascending);
    EXPECT_TRUE(view.rows(99).empty());
    EXPECT_TRUE(view.columns(99).empty());
}

// Both row changes report LVN_ITEMCHANGED, including the one to no row. The list has two columns,
// so only column 1 reaches column_clicks.
TEST(MemoryViewTest, TheUserReachesTheListByRowsDoubleClicksAndHeadings) {
    ui::MemoryView view(list_layout);
    ListEvents heard;
    view.events = &heard;
    view.set_columns(20, {{"Name", 145}, {"Signal", 55}});
    view.set_rows(20, {{{"b", "9 %"}, 0, 1}, {{"a", "85 %"}, 0, 0}});
    view.user_selects_row(20, 1);
    EXPECT_EQ(view.selection(20), 1);
    view.user_selects_row(20, -1);  // a click on empty space
    EXPECT_EQ(view.selection(20), -1);
    view.user_double_clicks(20);
    view.user_clicks_column(20, 1);
    view.user_clicks_column(20, 2);  // no such column
    const std::vector<std::pair<ui::ControlId, int>> commands = {
        {20, ui::LVN_ITEMCHANGED}, {20, ui::LVN_ITEMCHANGED}, {20, ui::NM_DBLCLK}};
    EXPECT_EQ(heard.commands, commands);
    EXPECT_EQ(heard.column_clicks, (std::vector<std::pair<ui::ControlId, int>>{{20, 1}}));
}

// timer_due fails before set_timer. Killing twice tells on_timer_change once. set_timer(7, 0)
// kills a timer that never ran, so nothing is told or heard.
TEST(MemoryViewTest, TimersRunUntilKilledAndTellTheScreen) {
    ui::MemoryView view;
    ListEvents heard;
    view.events = &heard;
    std::vector<std::pair<int, int>> told;
    view.on_timer_change = [&](int id, int ms) { told.emplace_back(id, ms); };
    EXPECT_FALSE(view.timer_due(1000));
    view.set_timer(1000, 400);
    EXPECT_EQ(view.timers().at(1000), 400);
    EXPECT_TRUE(view.timer_due(1000));
    view.kill_timer(1000);
    view.kill_timer(1000);  // told once
    EXPECT_FALSE(view.timer_due(1000));
    view.set_timer(7, 0);  // no period: no timer
    EXPECT_EQ(heard.timers, std::vector<int>{1000});
    EXPECT_EQ(told, (std::vector<std::pair<int, int>>{{1000, 400}, {1000, 0}}));
}

// set_graph stores the Graph whole, and the check compares it through its defaulted ==.
TEST(MemoryViewTest, AGraphIsKeptWhole) {
    ui::MemoryView view;
    ui::Graph graph;
    graph.phase = 7;
    graph.steps = {{true, 1, 50}, {false, 0, 0}};
    view.set_graph(3, graph);
    EXPECT_EQ(view.graph(3), graph);
}

}  // namespace
