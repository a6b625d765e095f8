// The program's window messages inside Qt's event loop: messages posted to this process's
// windows and their timers are dispatched whenever Qt runs, in modal loops too. WM_QUIT ends
// the application's loop with its exit code.
#pragma once

#include <QObject>

#include <chrono>

class QSocketNotifier;
class QTimer;

namespace ui {

// A pause of the thread that only paints: while one lives, window messages, window timers and
// input wait for it to end, as on a thread that is busy (an Apply waiting on the radio), but the
// windows go on drawing themselves, the wait box among them. Pauses nest.
class PaintOnlyPause {
public:
    PaintOnlyPause();
    ~PaintOnlyPause();
    PaintOnlyPause(const PaintOnlyPause&) = delete;
    PaintOnlyPause& operator=(const PaintOnlyPause&) = delete;

    static bool active();
    // Paints what needs painting until `duration` has passed.
    void wait(std::chrono::milliseconds duration);
};

// Dispatches the window messages waiting now, as Windows does before it paints a window (a
// paint comes only once the queue is empty); false when one of them was WM_QUIT, which ends the
// Qt event loop.
bool dispatch_waiting_messages();

class WindowMessagePump : public QObject {
public:
    WindowMessagePump();
    ~WindowMessagePump() override;

    // Dispatches every waiting message and the timers that are due; arms the wake-up for the
    // next timer.
    void drain();

private:
    QSocketNotifier* notifier_;
    QTimer* timer_;
};

}  // namespace ui
