// A view that keeps every control's state in memory: the model behind the Qt view, and the whole
// window in tests.
#pragma once

#include <functional>
#include <map>

#include "ui/layout.h"
#include "ui/view.h"

namespace ui {

// What one control shows.
struct ControlState {
    std::string text;
    bool enabled = true;
    bool visible = true;
    Check check = Check::unchecked;
    std::vector<std::string> items;
    int selection = -1;
    int limit = 0;
    bool masked = false;
    bool all_selected = false;
    int image = 0;
    int second_image = 0;
    Color text_color = rgb(0, 0, 0);
    Color background = button_face;
    int low = 0, high = 100, position = 0;
    Kind kind = Kind::label;
    // A report list: its columns, its rows in the order shown and the sorted heading.
    std::vector<ListColumn> columns;
    std::vector<ListRow> rows;
    int sort_column = -1;
    bool sort_ascending = true;
    Graph graph;  // a line graph
    std::string html;  // a rich edit's document as it looks; empty for plain text
};

class MemoryView : public View {
public:
    // A view where every id exists on first use.
    MemoryView() = default;
    // A view with exactly these controls; calls on other ids are ignored.
    explicit MemoryView(const std::vector<ControlId>& ids);
    // A view with the layout's controls, with their texts, pictures and styles.
    explicit MemoryView(const DialogLayout& layout);

    // The kind of a control a layout made (Kind::label otherwise).
    Kind kind(ControlId id) const;

    void set_caption(std::string_view text) override;
    std::string caption() const override { return caption_; }
    void set_text(ControlId id, std::string_view text) override;
    void set_document(ControlId id, std::string_view text, std::string_view html) override;
    std::string text(ControlId id) const override;
    void enable(ControlId id, bool on) override;
    bool is_enabled(ControlId id) const override;
    void show(ControlId id, bool on) override;
    bool is_visible(ControlId id) const override;
    void set_check(ControlId id, Check state) override;
    Check check(ControlId id) const override;
    int add_item(ControlId id, std::string_view text) override;
    void remove_item(ControlId id, int index) override;
    void clear_items(ControlId id) override;
    std::vector<std::string> items(ControlId id) const override;
    void select(ControlId id, int index) override;
    int selection(ControlId id) const override;
    void set_limit(ControlId id, int chars) override;
    int limit(ControlId id) const override;
    void set_masked(ControlId id, bool on) override;
    bool is_masked(ControlId id) const override;
    void select_all(ControlId id) override;
    void set_focus(ControlId id) override;
    ControlId focus() const override { return focus_; }
    void set_images(ControlId id, int first, int second) override;
    int image(ControlId id) const override;
    int second_image(ControlId id) const override;
    void set_colors(ControlId id, Color text, Color background) override;
    void set_range(ControlId id, int low, int high) override;
    void set_position(ControlId id, int value) override;
    int position(ControlId id) const override;
    void set_columns(ControlId id, const std::vector<ListColumn>& columns) override;
    std::vector<ListColumn> columns(ControlId id) const override;
    void set_rows(ControlId id, const std::vector<ListRow>& rows) override;
    std::vector<ListRow> rows(ControlId id) const override;
    void set_sort_mark(ControlId id, int column, bool ascending) override;
    void set_graph(ControlId id, const Graph& graph) override;
    Graph graph(ControlId id) const override;
    void set_timer(int timer_id, int ms) override;
    void kill_timer(int timer_id) override;

    // The running timers and their periods.
    const std::map<int, int>& timers() const { return timers_; }
    // Told when a timer is set (ms > 0) or killed (ms 0), so that a screen can run it.
    std::function<void(int timer_id, int ms)> on_timer_change;

    // The state of a control, or null when the view has no such control.
    const ControlState* state(ControlId id) const;
    bool has(ControlId id) const { return state(id) != nullptr; }

    // Called after the program changed a control (window_id for the caption), so that a screen
    // can follow. Changes made by the user through the calls below are not reported back.
    std::function<void(ControlId)> on_change;

    // Told what the user does through the calls below.
    Events* events = nullptr;

    // What the user does. Typing replaces the text (cut to the edit limit) and tells EN_CHANGE
    // (CBN_EDITCHANGE for a drop-down); choosing an item tells CBN_SELCHANGE; clicking a button
    // tells BN_CLICKED, after a check box has toggled or a radio button was checked; leaving a
    // control tells its kill-focus code.
    void user_types(ControlId id, std::string_view text);
    void user_selects(ControlId id, int index);
    void user_clicks(ControlId id);
    void user_leaves(ControlId id);
    void user_releases_mouse(ControlId id);
    bool user_presses_key(ControlId id, int virtual_key, bool alt = false);
    // Report lists: a row chosen (-1: a click on empty space, which selects none) tells
    // LVN_ITEMCHANGED; a double-click tells NM_DBLCLK; a click on a heading tells column_click.
    void user_selects_row(ControlId id, int row);
    void user_double_clicks(ControlId id);
    void user_clicks_column(ControlId id, int column);
    // A running timer is due: tells Events::timer. False when no such timer runs.
    bool timer_due(int timer_id);

private:
    ControlState* mutable_state(ControlId id);
    template <typename Change> void change(ControlId id, Change&& change);
    template <typename T> T query(ControlId id, T ControlState::*member, T none) const;

    bool open_ = true;
    std::string caption_;
    std::map<ControlId, ControlState> controls_;
    ControlId focus_ = window_id;
    std::map<int, int> timers_;
};

}  // namespace ui
