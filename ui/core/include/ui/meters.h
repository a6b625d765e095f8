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

}  // namespace ui
