// A view that keeps every control's state in memory: the model behind the Qt view, and the whole
// window in tests.
#pragma once

#include <functional>
#include <map>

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
    Color text_color = rgb(0, 0, 0);
    Color background = rgb(240, 240, 240);
    int low = 0, high = 100, position = 0;
};

class MemoryView : public View {
public:
    // A view where every id exists on first use.
    MemoryView() = default;
    // A view with exactly these controls; calls on other ids are ignored.
    explicit MemoryView(const std::vector<ControlId>& ids);

    void set_caption(std::string_view text) override;
    std::string caption() const override { return caption_; }
    void set_text(ControlId id, std::string_view text) override;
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
    void set_image(ControlId id, int resource) override;
    int image(ControlId id) const override;
    void set_colors(ControlId id, Color text, Color background) override;
    void set_range(ControlId id, int low, int high) override;
    void set_position(ControlId id, int value) override;
    int position(ControlId id) const override;

    // The state of a control, or null when the view has no such control.
    const ControlState* state(ControlId id) const;
    bool has(ControlId id) const { return state(id) != nullptr; }

    // Called after the program changed a control (window_id for the caption), so that a screen
    // can follow. Changes made by the user through the calls below are not reported back.
    std::function<void(ControlId)> on_change;

    // What the user does: typing replaces the text (cut to the edit limit), a choice selects an
    // item, a click on a check box or radio button sets it. They change the state only; the
    // dialog class is told by whoever drives the window.
    void user_types(ControlId id, std::string_view text);
    void user_selects(ControlId id, int index);
    void user_checks(ControlId id, Check state);

private:
    ControlState* mutable_state(ControlId id);
    template <typename Change> void change(ControlId id, Change&& change);
    template <typename T> T query(ControlId id, T ControlState::*member, T none) const;

    bool open_ = true;
    std::string caption_;
    std::map<ControlId, ControlState> controls_;
    ControlId focus_ = window_id;
};

}  // namespace ui
