/*
 * Draws a scrolling graph from queued values. add queues each value clamped to the range. Each
 * step averages the queue into one segment from the previous average to the new one, or adds an
 * empty step when nothing arrived. It keeps at most kMaxSteps steps and moves the grid by kScroll.
 * clear empties everything and restarts the timer that drives the steps.
 */
#include "orbx420/histogram.h"

#include <algorithm>
#include <numeric>

namespace orbx420 {

void HistogramCtrl::create(int low, int high, ui::Color trace, int pen)
{
    graph_.low = low;
    // A high below low is raised to low, so clamping never gets an inverted range.
    graph_.high = std::max(high, low);
    graph_.grid = kGrid;
    graph_.scroll = kScroll;
    graph_.background = kBackground;
    graph_.grid_color = kGridColor;
    graph_.trace = trace;
    graph_.pen = pen;
    clear();
}

void HistogramCtrl::add(int value)
{
    queue_.push_back(std::clamp(value, graph_.low, graph_.high));
}

void HistogramCtrl::step()
{
    // The grid shifts by kScroll each step and wraps once by kGrid when it goes negative.
    graph_.phase -= kScroll;
    if (graph_.phase < 0)
        graph_.phase += kGrid;
    ui::GraphStep next;
    if (!queue_.empty()) {
        const long long sum = std::accumulate(queue_.begin(), queue_.end(), 0LL);
        // Integer division truncates; for example 3, 4 and 4 give 11 / 3 = 3.
        const int average = int(sum / (long long)queue_.size());
        queue_.clear();
        // The first segment after a clear starts flat at its own average; later segments start
        // where the previous one ended.
        next = {true, previous_.value_or(average), average};
        previous_ = average;
    }
    // The oldest step is dropped to stay within kMaxSteps.
    if (graph_.steps.size() >= kMaxSteps)
        graph_.steps.erase(graph_.steps.begin());
    graph_.steps.push_back(next);
    show();
}

void HistogramCtrl::clear()
{
    stop();
    queue_.clear();
    graph_.phase = kGrid;
    graph_.steps.clear();
    previous_.reset();
    show();
    // The timer is set only while the owner window exists.
    if (owner_.exists())
        owner_.view().set_timer(id_, kStepMs);
}

void HistogramCtrl::stop()
{
    if (owner_.exists())
        owner_.view().kill_timer(id_);
}

void HistogramCtrl::show()
{
    if (owner_.exists())
        owner_.view().set_graph(id_, graph_);
}

}  // namespace orbx420
