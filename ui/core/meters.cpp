/*
 * Computes the meter rules with 64-bit intermediate products and clamping, so out-of-range
 * positions and values stay inside the picture.
 */
#include "ui/meters.h"

#include <algorithm>

namespace ui {

// A signal up to 30 lights one bar, and above that one more bar for each ten: 31 gives 30/10 − 1 =
// 2, 100 gives 8, and 150 is capped at 8.
int lit_bars(int signal)
{
    if (signal <= 0)
        return 0;
    if (signal <= 30)
        return 1;
    return std::min(signal_meter_bars, (signal - 1) / 10 - 1);
}

// For example, height 100 with range 0..200 and position 50 gives 25; a position below low clamps
// to 0.
int filled_height(int height, int low, int high, int position)
{
    if (high <= low)
        return 0;
    const long long filled = static_cast<long long>(height) * (position - low) / (high - low);
    return static_cast<int>(std::clamp<long long>(filled, 0, height));
}

int graph_y(int height, int value, int high)
{
    if (high <= 0)
        return height;
    const long long y = height - static_cast<long long>(value) * height / high;
    return static_cast<int>(std::clamp<long long>(y, 0, height));
}

// Width 200, age 2 and scroll 3 give 180..183.
GraphSpan graph_span(int width, int age, int scroll)
{
    return {width - 14 - age * scroll, width - 11 - age * scroll};
}

}  // namespace ui
