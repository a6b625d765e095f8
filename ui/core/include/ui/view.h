// The view interface: what the suite's dialog classes see of their windows. Controls are
// addressed by their numeric id, as in the dialog layouts; texts are UTF-8.
//
// A dialog class never knows whether a Qt window or the in-memory view of a test is behind it.
// Calls on an id the window does not have are ignored, and queries on it answer the empty value,
// as the Windows calls on a missing dialog item do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

using ControlId = int;

// The window itself, where a call addresses it rather than one of its controls.
inline constexpr ControlId window_id = 0;

// A colour as Windows keeps it in a COLORREF: 0x00BBGGRR.
using Color = std::uint32_t;
constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color(r) | Color(g) << 8 | Color(b) << 16;
}

// The system's colour of dialogs and buttons.
constexpr Color button_face = rgb(240, 240, 240);
// A background left unpainted, so that the picture below shows through the text.
constexpr Color transparent = 0xFF000000;

enum class Check { unchecked = 0, checked = 1, indeterminate = 2 };

// Notification codes of WM_COMMAND, as the dialogs hear them.
constexpr int BN_CLICKED = 0;
constexpr int CBN_SELCHANGE = 1;
constexpr int LBN_DBLCLK = 2;
constexpr int CBN_KILLFOCUS = 4;
constexpr int CBN_EDITCHANGE = 5;
constexpr int EN_KILLFOCUS = 0x0200;
constexpr int EN_CHANGE = 0x0300;

// Notifications of a report list (WM_NOTIFY codes, told through Events::command).
constexpr int NM_DBLCLK = -3;          // double-click, on a row or on empty space
constexpr int LVN_ITEMCHANGED = -101;  // the user selected another row

// Virtual keys the controls react to.
constexpr int VK_END = 35, VK_HOME = 36, VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40;

// What the user does to a window's controls, told to the dialog class that owns it.
// Changes the program makes through the View are not told.
class Events {
public:
    virtual ~Events() = default;
    virtual void command(ControlId id, int notification) = 0;
    // The left mouse button released inside the control.
    virtual void mouse_up(ControlId id) = 0;
    // A key pressed or released in the control; true when the dialog handled it.
    virtual bool key(ControlId id, int virtual_key, bool alt) = 0;
    // A click on the heading of a report list's column (LVN_COLUMNCLICK).
    virtual void column_click(ControlId /*id*/, int /*column*/) {}
    // A timer of the window (WM_TIMER) is due.
    virtual void timer(int /*timer_id*/) {}
};

// A report list's column: its heading and width in pixels (all left-aligned).
struct ListColumn {
    std::string title;
    int width = 0;
    friend bool operator==(const ListColumn&, const ListColumn&) = default;
};

// A report list's row: one text per column, its icon (a picture resource number, 0: none) and
// the number its owner keeps with it (the item data).
struct ListRow {
    std::vector<std::string> texts;
    int icon = 0;
    long data = 0;
    friend bool operator==(const ListRow&, const ListRow&) = default;
};

// A scrolling line graph, as its owner keeps it: every step of the picture, oldest first (the
// newest at the right edge), each with the segment it drew, if any, as values in low..high.
// Vertical grid lines lie where x % grid == phase % grid; horizontal ones every `grid` pixels.
struct GraphStep {
    bool drawn = false;
    int from = 0, to = 0;
    friend bool operator==(const GraphStep&, const GraphStep&) = default;
};
struct Graph {
    int low = 1, high = 100;
    int grid = 13;   // pixels between grid lines
    int phase = 13;  // of the vertical grid lines
    int scroll = 3;  // pixels per step
    Color background = 0, grid_color = 0, trace = 0;
    int pen = 1;
    std::vector<GraphStep> steps;
    friend bool operator==(const Graph&, const Graph&) = default;
};

class View {
public:
    virtual ~View() = default;

    // The window's caption (a page's tab title).
    virtual void set_caption(std::string_view text) = 0;
    virtual std::string caption() const = 0;

    virtual void set_text(ControlId id, std::string_view text) = 0;
    virtual std::string text(ControlId id) const = 0;
    // A rich-edit control's document: its plain text (what text() gives) and how it looks, as
    // HTML (paragraphs, bold, italic, underline, colour).
    virtual void set_document(ControlId id, std::string_view text, std::string_view html) = 0;

    virtual void enable(ControlId id, bool on) = 0;
    virtual bool is_enabled(ControlId id) const = 0;
    virtual void show(ControlId id, bool on) = 0;
    virtual bool is_visible(ControlId id) const = 0;

    // Check boxes and radio buttons. check_radio checks `id` and clears the others of first..last.
    virtual void set_check(ControlId id, Check state) = 0;
    virtual Check check(ControlId id) const = 0;
    void check_radio(ControlId first, ControlId last, ControlId id);

    // Items of list boxes and drop-down lists; selection -1 is none.
    virtual int add_item(ControlId id, std::string_view text) = 0;
    virtual void remove_item(ControlId id, int index) = 0;
    virtual void clear_items(ControlId id) = 0;
    virtual std::vector<std::string> items(ControlId id) const = 0;
    virtual void select(ControlId id, int index) = 0;
    virtual int selection(ControlId id) const = 0;
    int find_item(ControlId id, std::string_view text) const;

    // Edit boxes: the longest text the user may type (0: no limit), masking of secrets and
    // selecting the whole text.
    virtual void set_limit(ControlId id, int chars) = 0;
    virtual int limit(ControlId id) const = 0;
    virtual void set_masked(ControlId id, bool on) = 0;
    virtual bool is_masked(ControlId id) const = 0;
    virtual void select_all(ControlId id) = 0;

    virtual void set_focus(ControlId id) = 0;
    virtual ControlId focus() const = 0;

    // Pictures by resource number (0: none). A two-picture bar (BitmapProgress) has a second.
    void set_image(ControlId id, int resource) { set_images(id, resource, 0); }
    virtual void set_images(ControlId id, int first, int second) = 0;
    virtual int image(ControlId id) const = 0;
    virtual int second_image(ControlId id) const = 0;

    virtual void set_colors(ControlId id, Color text, Color background) = 0;

    // Progress bars, sliders and signal meters.
    virtual void set_range(ControlId id, int low, int high) = 0;
    virtual void set_position(ControlId id, int value) = 0;
    virtual int position(ControlId id) const = 0;

    // Report lists (Kind::list_view): the columns, the rows in the order shown (selection -1,
    // select() and selection() address rows), and the heading that shows the sort direction
    // (column -1: none). Ignored by windows without such a list.
    virtual void set_columns(ControlId /*id*/, const std::vector<ListColumn>& /*columns*/) {}
    virtual std::vector<ListColumn> columns(ControlId /*id*/) const { return {}; }
    virtual void set_rows(ControlId /*id*/, const std::vector<ListRow>& /*rows*/) {}
    virtual std::vector<ListRow> rows(ControlId /*id*/) const { return {}; }
    virtual void set_sort_mark(ControlId /*id*/, int /*column*/, bool /*ascending*/) {}

    // Line graphs (Kind::histogram): the whole picture, replaced at each step.
    virtual void set_graph(ControlId /*id*/, const Graph& /*graph*/) {}
    virtual Graph graph(ControlId /*id*/) const { return {}; }

    // Window timers (SetTimer, KillTimer): Events::timer(timer_id) every `ms` milliseconds on the
    // window's thread until killed; setting a running timer restarts it.
    virtual void set_timer(int /*timer_id*/, int /*ms*/) {}
    virtual void kill_timer(int /*timer_id*/) {}
};

}  // namespace ui
