/*
 * Runs the winhost message queue inside Qt's event loop. A socket notifier on the queue's
 * descriptor and a single-shot timer both call drain. drain dispatches every waiting message, then
 * arms the timer for the next winhost timer. PaintOnlyPause is a per-thread depth counter. While
 * it is above zero, drain only re-polls and wait processes everything but user input.
 */
#include "ui/qt_pump.h"

#include "winhost/clock.h"
#include "winhost/window.h"

#include <algorithm>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

namespace ui {

namespace {
// Per thread, so a pause on one thread holds no other. The count lets pauses nest.
thread_local int paint_only_depth = 0;
}

PaintOnlyPause::PaintOnlyPause() { ++paint_only_depth; }
PaintOnlyPause::~PaintOnlyPause() { --paint_only_depth; }

bool PaintOnlyPause::active() { return paint_only_depth > 0; }

void PaintOnlyPause::wait(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        // User input stays queued in Qt while painting and other events run.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        // Sleeps at most 20 ms between rounds. A 50 ms wait sleeps 20, 20, then 10.
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
}

bool dispatch_waiting_messages()
{
    winhost::MSG msg;
    while (winhost::PeekMessage(&msg, nullptr, 0, 0, winhost::PM_REMOVE)) {
        if (msg.message == winhost::WM_QUIT) {
            // wParam carries the exit code. Messages behind WM_QUIT stay in the queue.
            QCoreApplication::exit(int(msg.wParam));
            return false;
        }
        winhost::DispatchMessage(&msg);
    }
    return true;
}

WindowMessagePump::WindowMessagePump()
    : notifier_(new QSocketNotifier(winhost::message_queue_descriptor(), QSocketNotifier::Read, this)),
      timer_(new QTimer(this))
{
    timer_->setSingleShot(true);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    connect(timer_, &QTimer::timeout, this, [this] { drain(); });
    // A first drain once the loop runs picks up messages posted before the pump existed.
    QTimer::singleShot(0, this, [this] { drain(); });
}

WindowMessagePump::~WindowMessagePump() = default;

void WindowMessagePump::drain()
{
    if (PaintOnlyPause::active()) {
        // The messages wait for the pause; look again soon after it.
        notifier_->setEnabled(false);
        timer_->start(20);
        return;
    }
    notifier_->setEnabled(true);
    // After WM_QUIT no timer is armed again.
    if (!dispatch_waiting_messages())
        return;
    const winhost::DWORD due = winhost::next_timer_due();
    if (due == winhost::INFINITE)
        timer_->stop();
    else
        timer_->start(int(std::min<winhost::DWORD>(due, 60000)));
}

}  // namespace ui
