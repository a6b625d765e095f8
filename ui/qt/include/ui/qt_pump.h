// The program's window messages inside Qt's event loop: messages posted to this process's
// windows and their timers are dispatched whenever Qt runs, in modal loops too. WM_QUIT ends
// the application's loop with its exit code.
#pragma once

#include <QObject>

class QSocketNotifier;
class QTimer;

namespace ui {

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
