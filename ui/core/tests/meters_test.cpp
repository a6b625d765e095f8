/*
 * Checks the pure arithmetic of ui/meters.h: how many bars light for a signal, how tall the filled
 * part of a picture bar is, and where the line graph puts its points and spans.
 */
#include "ui/meters.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using namespace ui;

TEST(SignalMeterTest, BarsLitAtEachBoundary)
{
    // Each pair is (signal, bars lit). Zero or below lights none and 1 to 30 lights one. From
    // there each further 10 lights one more bar, up to 8 at 91. The value 250 shows the count
    // stops at 8.
    const std::pair<int, int> cases[] = {{-5, 0}, {0, 0},  {1, 1},  {30, 1}, {31, 2}, {40, 2},
                                         {41, 3}, {50, 3}, {51, 4}, {60, 4}, {61, 5}, {70, 5},
                                         {71, 6}, {80, 6}, {81, 7}, {90, 7}, {91, 8}, {100, 8}, {250, 8}};
    for (const auto& [signal, bars] : cases)
        EXPECT_EQ(lit_bars(signal), bars) << "signal " << signal;
}

TEST(BitmapProgressTest, FilledHeightIsClampedToTheBitmap)
{
    struct Case {
        int low, high, position, filled;
    };
    // The bitmap is 64 pixels tall. Halfway through 0..100 fills 32. Positions outside the range
    // clamp to 0 or 64. An empty range (5..5) and a reversed one (10..0) fill nothing.
    const Case cases[] = {{0, 100, 100, 64}, {0, 100, 0, 0},   {0, 100, 50, 32}, {0, 100, 150, 64},
                          {0, 100, -10, 0},  {20, 40, 30, 32}, {5, 5, 5, 0},     {10, 0, 5, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(filled_height(64, c.low, c.high, c.position), c.filled)
            << c.low << ".." << c.high << " at " << c.position;
}

TEST(MetersTest, TheLineGraphsPointsAndSpansInPixels)
{
    EXPECT_EQ(ui::graph_y(100, 100, 100), 0);
    EXPECT_EQ(ui::graph_y(100, 1, 100), 99);
    EXPECT_EQ(ui::graph_y(164, 50, 100), 82);
    EXPECT_EQ(ui::graph_y(100, 250, 100), 0) << "clamped to the picture";
    // A span is 3 pixels wide. The newest step (age 0) ends at 254 in a 265-pixel graph. A step
    // two ages older sits 2 × 3 = 6 pixels further left, at 245..248.
    const ui::GraphSpan newest = ui::graph_span(265, 0, 3);
    EXPECT_EQ(newest.x0, 251);
    EXPECT_EQ(newest.x1, 254);
    const ui::GraphSpan older = ui::graph_span(265, 2, 3);
    EXPECT_EQ(older.x0, 245);
    EXPECT_EQ(older.x1, 248);
}

}  // namespace
