/*
 * Keeps every control's state in memory, so that dialog classes can run without a real window and
 * a test can act as the user. Program calls go through mutable_state and change(), which apply an
 * edit only when the control has a state and then tell on_change the id. Queries go through
 * query(), which answers a fixed empty value for an unknown id. When open_ is set, mutable_state
 * creates a control at its first use; both constructors shown leave it false, so only the listed
 * ids exist. The user_* methods edit state directly, skip on_change, and report to events the
 * notification a window would send.
 */
#include "ui/memory_view.h"

#include <algorithm>

namespace ui {

// Each id starts with a default ControlState; a duplicate id keeps its single entry, because
// try_emplace leaves an existing one alone.
MemoryView::MemoryView(const std::vector<ControlId>& ids) : open_(false) {
    for (ControlId id : ids) controls_.try_emplace(id);
}

// With open_ set, any id except window_id gets a default state on first use, because operator[]
// inserts it. Otherwise only ids already present are found, and null tells callers to do nothing.
ControlState* MemoryView::mutable_state(ControlId id) {
    if (open_ && id != window_id) return &controls_[id];
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : &it->second;
}

// Never creates a state, so queries and the range check in remove_item leave an open view
// unchanged.
const ControlState* MemoryView::state(ControlId id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : &it->second;
}

// Runs the edit and tells on_change only when the control exists; calls on unknown ids are dropped
// without notice.
template <typename Change> void MemoryView::change(ControlId id, Change&& change) {
    if (ControlState* control = mutable_state(id)) {
        change(*control);
        if (on_change) on_change(id);
    }
}

// The caption lives outside controls_, so it is always kept and always reported, under window_id.
void MemoryView::set_caption(std::string_view text) {
    caption_ = text;
    if (on_change) on_change(window_id);
}

// Clearing html keeps an earlier set_document's formatting from outliving the plain text that
// replaces it.
void MemoryView::set_text(ControlId id, std::string_view text) {
    change(id, [&](ControlState& c) {
        c.text = text;
        c.html.clear();
    });
}

void MemoryView::set_document(ControlId id, std::string_view text, std::string_view html) {
    change(id, [&](ControlState& c) {
        c.text = text;
        c.html = html;
    });
}

void MemoryView::enable(ControlId id, bool on) {
    change(id, [&](ControlState& c) { c.enabled = on; });
}

void MemoryView::show(ControlId id, bool on) {
    change(id, [&](ControlState& c) { c.visible = on; });
}

void MemoryView::set_check(ControlId id, Check state) {
    change(id, [&](ControlState& c) { c.check = state; });
}

// Answers -1 when the control does not exist, because the lambda then never runs. Otherwise it
// answers the new item's index, for example 0, 1, 2 for three adds.
int MemoryView::add_item(ControlId id, std::string_view text) {
    int index = -1;
    change(id, [&](ControlState& c) {
        c.items.emplace_back(text);
        index = int(c.items.size()) - 1;
    });
    return index;
}

// The range check comes before change(), so a bad index neither edits nor notifies. The selection
// follows its item: removing the selected item clears it, and removing one before it shifts it
// down, so selection 2 becomes 1 after item 0 is removed.
void MemoryView::remove_item(ControlId id, int index) {
    const ControlState* c = state(id);
    if (!c || index < 0 || index >= int(c->items.size())) return;
    change(id, [&](ControlState& s) {
        s.items.erase(s.items.begin() + index);
        if (s.selection == index) s.selection = -1;
        else if (s.selection > index) --s.selection;
    });
}

// Items and selection go together, so clearing the items also resets the selection to none.
void MemoryView::clear_items(ControlId id) {
    change(id, [](ControlState& c) {
        c.items.clear();
        c.selection = -1;
    });
}

// A report list's selection counts rows and any other control's selection counts items; an index
// out of range gives -1. Only a valid item selection changes the text, so selecting -1 leaves the
// old text in place.
void MemoryView::select(ControlId id, int index) {
    change(id, [&](ControlState& c) {
        if (c.kind == Kind::list_view) {
            c.selection = index >= 0 && index < int(c.rows.size()) ? index : -1;
            return;
        }
        c.selection = index >= 0 && index < int(c.items.size()) ? index : -1;
        // A drop-down list shows its selected item as its text.
        if (c.selection >= 0) c.text = c.items[c.selection];
    });
}

// A negative limit becomes 0, which means no limit.
void MemoryView::set_limit(ControlId id, int chars) {
    change(id, [&](ControlState& c) { c.limit = std::max(chars, 0); });
}

void MemoryView::set_masked(ControlId id, bool on) {
    change(id, [&](ControlState& c) { c.masked = on; });
}

void MemoryView::select_all(ControlId id) {
    change(id, [](ControlState& c) { c.all_selected = true; });
}

// Focus moves only to the window or to a control that has a state, or gets one in an open view;
// on_change hears the id either way.
void MemoryView::set_focus(ControlId id) {
    if (id == window_id || mutable_state(id)) focus_ = id;
    if (on_change) on_change(id);
}

void MemoryView::set_images(ControlId id, int first, int second) {
    change(id, [&](ControlState& c) {
        c.image = first;
        c.second_image = second;
    });
}

void MemoryView::set_colors(ControlId id, Color text, Color background) {
    change(id, [&](ControlState& c) {
        c.text_color = text;
        c.background = background;
    });
}

void MemoryView::set_range(ControlId id, int low, int high) {
    change(id, [&](ControlState& c) {
        c.low = low;
        c.high = high;
    });
}

void MemoryView::set_position(ControlId id, int value) {
    change(id, [&](ControlState& c) { c.position = value; });
}

void MemoryView::set_columns(ControlId id, const std::vector<ListColumn>& columns)
{
    change(id, [&](ControlState& c) { c.columns = columns; });
}

void MemoryView::set_rows(ControlId id, const std::vector<ListRow>& rows)
{
    change(id, [&](ControlState& c) {
        c.rows = rows;
        c.selection = -1;
    });
}

void MemoryView::set_sort_mark(ControlId id, int column, bool ascending)
{
    change(id, [&](ControlState& c) {
        c.sort_column = column;
        c.sort_ascending = ascending;
    });
}

void MemoryView::set_graph(ControlId id, const Graph& graph)
{
    change(id, [&](ControlState& c) { c.graph = graph; });
}

// A period of zero or less kills the timer instead. A running timer's period is overwritten, and
// on_timer_change hears the new one.
void MemoryView::set_timer(int timer_id, int ms)
{
    if (ms <= 0)
        return kill_timer(timer_id);
    timers_[timer_id] = ms;
    if (on_timer_change)
        on_timer_change(timer_id, ms);
}

// on_timer_change hears 0 only when a timer was actually removed, so killing a timer twice reports
// it once.
void MemoryView::kill_timer(int timer_id)
{
    if (timers_.erase(timer_id) && on_timer_change)
        on_timer_change(timer_id, 0);
}

// Reads one field through a pointer to member and returns it by value, or answers `none` for an
// unknown id.
template <typename T> T MemoryView::query(ControlId id, T ControlState::*member, T none) const {
    const ControlState* c = state(id);
    return c ? c->*member : none;
}

std::string MemoryView::text(ControlId id) const { return query(id, &ControlState::text, {}); }
bool MemoryView::is_enabled(ControlId id) const { return query(id, &ControlState::enabled, false); }
bool MemoryView::is_visible(ControlId id) const { return query(id, &ControlState::visible, false); }
Check MemoryView::check(ControlId id) const { return query(id, &ControlState::check, Check::unchecked); }
std::vector<std::string> MemoryView::items(ControlId id) const { return query(id, &ControlState::items, {}); }
int MemoryView::selection(ControlId id) const { return query(id, &ControlState::selection, -1); }
int MemoryView::limit(ControlId id) const { return query(id, &ControlState::limit, 0); }
bool MemoryView::is_masked(ControlId id) const { return query(id, &ControlState::masked, false); }
int MemoryView::image(ControlId id) const { return query(id, &ControlState::image, 0); }
int MemoryView::second_image(ControlId id) const { return query(id, &ControlState::second_image, 0); }
int MemoryView::position(ControlId id) const { return query(id, &ControlState::position, 0); }
std::vector<ListColumn> MemoryView::columns(ControlId id) const { return query(id, &ControlState::columns, {}); }
std::vector<ListRow> MemoryView::rows(ControlId id) const { return query(id, &ControlState::rows, {}); }
Graph MemoryView::graph(ControlId id) const { return query(id, &ControlState::graph, {}); }

// Builds each control from the layout: its kind, text and image, and the hidden, disabled and
// password style bits. A colour button starts with a white background. open_ is false, so only the
// layout's ids exist.
MemoryView::MemoryView(const DialogLayout& layout) : open_(false), caption_(layout.caption)
{
    for (const ControlLayout& c : layout.controls) {
        ControlState& state = controls_[c.id];
        state.kind = c.kind;
        state.text = c.text;
        state.image = c.image;
        state.visible = !(c.style & hidden);
        state.enabled = !(c.style & disabled);
        state.masked = c.style & password;
        if (c.kind == Kind::color_button)
            state.background = rgb(255, 255, 255);
    }
}

// An unknown id answers Kind::label.
Kind MemoryView::kind(ControlId id) const { return query(id, &ControlState::kind, Kind::label); }

// Acts as the user typing. The text is cut to the limit when one is set, so limit 5 turns
// "abcdefgh" into "abcde". The whole-text selection is dropped, and events hears CBN_EDITCHANGE
// for a combo edit or EN_CHANGE otherwise; on_change is not told.
void MemoryView::user_types(ControlId id, std::string_view text)
{
    ControlState* c = mutable_state(id);
    if (!c)
        return;
    c->text = c->limit > 0 ? text.substr(0, std::size_t(c->limit)) : text;
    c->all_selected = false;
    if (events)
        events->command(id, c->kind == Kind::combo_edit ? CBN_EDITCHANGE : EN_CHANGE);
}

// Unlike select(), this ignores an out-of-range index instead of clearing the selection. A valid
// index also becomes the text before CBN_SELCHANGE is sent.
void MemoryView::user_selects(ControlId id, int index)
{
    ControlState* c = mutable_state(id);
    if (!c || index < 0 || index >= int(c->items.size()))
        return;
    c->selection = index;
    c->text = c->items[std::size_t(index)];
    if (events)
        events->command(id, CBN_SELCHANGE);
}

// A check box flips between checked and unchecked, and indeterminate becomes checked. A radio
// button is only checked, and the rest of its group is left as it is. Any enabled, visible control
// takes focus and sends BN_CLICKED.
void MemoryView::user_clicks(ControlId id)
{
    ControlState* c = mutable_state(id);
    if (!c || !c->enabled || !c->visible)
        return;  // a disabled or hidden control takes no click
    if (c->kind == Kind::check_box)
        c->check = c->check == Check::checked ? Check::unchecked : Check::checked;
    else if (c->kind == Kind::radio)
        c->check = Check::checked;
    focus_ = id;
    if (events)
        events->command(id, BN_CLICKED);
}

// Focus returns to the window only if this control had it. Drop-downs and combo edits report
// CBN_KILLFOCUS; other controls report EN_KILLFOCUS.
void MemoryView::user_leaves(ControlId id)
{
    ControlState* c = mutable_state(id);
    if (!c)
        return;
    if (focus_ == id)
        focus_ = window_id;
    if (events)
        events->command(id, c->kind == Kind::combo_edit || c->kind == Kind::drop_down ? CBN_KILLFOCUS
                                                                                         : EN_KILLFOCUS);
}

void MemoryView::user_releases_mouse(ControlId id)
{
    if (mutable_state(id) && events)
        events->mouse_up(id);
}

// Answers false when the control is unknown, when nobody listens, or when the dialog did not
// handle the key.
bool MemoryView::user_presses_key(ControlId id, int virtual_key, bool alt)
{
    return mutable_state(id) && events && events->key(id, virtual_key, alt);
}

// A row out of range, as from a click on empty space, clears the selection. LVN_ITEMCHANGED is
// sent in both cases, and the list takes focus.
void MemoryView::user_selects_row(ControlId id, int row)
{
    ControlState* c = mutable_state(id);
    if (!c)
        return;
    c->selection = row >= 0 && row < int(c->rows.size()) ? row : -1;
    focus_ = id;
    if (events)
        events->command(id, LVN_ITEMCHANGED);
}

void MemoryView::user_double_clicks(ControlId id)
{
    if (mutable_state(id) && events)
        events->command(id, NM_DBLCLK);
}

// Only columns the list has are reported, so a click past the last heading is dropped.
void MemoryView::user_clicks_column(ControlId id, int column)
{
    const ControlState* c = mutable_state(id);
    if (c && column >= 0 && column < int(c->columns.size()) && events)
        events->column_click(id, column);
}

// Answers whether the timer is set. A due timer stays set until kill_timer, and it counts as due
// even when no events listener is attached.
bool MemoryView::timer_due(int timer_id)
{
    if (!timers_.count(timer_id))
        return false;
    if (events)
        events->timer(timer_id);
    return true;
}

}  // namespace ui
