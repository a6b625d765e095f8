// HistogramCtrl: the statistics page's scrolling line graph. Values added between two steps of
// its own 1000 ms timer are averaged into one point; each step scrolls the picture 3 pixels to
// the left, moves the vertical grid with it and draws the segment from the previous point to
// the new one. The picture is kept as steps (ui::Graph) that the window draws, so that the
// drawing rules are read without pixels.
#pragma once

#include "ui/dialog.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace orbx420 {

class HistogramCtrl {
public:
    static constexpr int kGrid = 13;        // pixels between grid lines
    static constexpr int kScroll = 3;       // pixels per step
    static constexpr int kStepMs = 1000;    // its timer
    static constexpr ui::Color kGridColor = ui::rgb(0, 130, 66);
    static constexpr ui::Color kBackground = ui::rgb(0, 0, 0);
    // Steps kept: more than any window is wide.
    static constexpr std::size_t kMaxSteps = 1024;

    // The graph in control `id` of the owner; its timer has the control's number.
    HistogramCtrl(ui::Dialog& owner, ui::ControlId id) : owner_(owner), id_(id) {}

    // Range, then cleared (which starts the timer); the trace's colour and pen width.
    void create(int low, int high, ui::Color trace, int pen);
    // Values outside the range are clamped into it.
    void add(int value);
    // The timer's step.
    void step();
    // Empties the picture and the queue, grid phase 13, no previous point; restarts the timer.
    void clear();
    // Stops the timer (before the window goes).
    void stop();

    int timer_id() const { return id_; }
    const ui::Graph& graph() const { return graph_; }
    std::size_t queued() const { return queue_.size(); }

private:
    void show();

    ui::Dialog& owner_;
    ui::ControlId id_;
    ui::Graph graph_;
    std::vector<int> queue_;
    std::optional<int> previous_;
};

}  // namespace orbx420
