// How the two owner-drawn meters fill: the signal meter's lit bars and the two-picture bar's
// filled height. The dialog classes set their values; the Qt widgets draw by these rules.
#pragma once

namespace ui {

// The signal meter: eight bars, lit by the signal percentage.
constexpr int signal_meter_bars = 8;
constexpr int lit_bar_icon = 142;
constexpr int unlit_bar_icon = 144;
int lit_bars(int signal);

// The filled height of a vertical two-picture bar: height × (position − low) ÷ (high − low),
// clamped to 0..height; an empty range fills nothing.
int filled_height(int height, int low, int high, int position);

// The line graph: the height of a value in a picture `height` pixels high, counted from the top:
// height − value × height ÷ high (the range's upper end), in 0..height.
int graph_y(int height, int value, int high);
// Where the segment of a step is drawn in a picture `width` pixels wide, `age` steps after it was
// drawn (0: the newest): from x = width − 14 to width − 11, moved left by `scroll` per step.
struct GraphSpan {
    int x0, x1;
};
GraphSpan graph_span(int width, int age, int scroll);

}  // namespace ui
