#include "ui/qt_pump.h"

#include "winhost/clock.h"
#include "winhost/window.h"

#include <algorithm>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

namespace ui {

WindowMessagePump::WindowMessagePump()
    : notifier_(new QSocketNotifier(winhost::message_queue_descriptor(), QSocketNotifier::Read, this)),
      timer_(new QTimer(this))
{
    timer_->setSingleShot(true);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    connect(timer_, &QTimer::timeout, this, [this] { drain(); });
    QTimer::singleShot(0, this, [this] { drain(); });
}

WindowMessagePump::~WindowMessagePump() = default;

void WindowMessagePump::drain()
{
    winhost::MSG msg;
    while (winhost::PeekMessage(&msg, nullptr, 0, 0, winhost::PM_REMOVE)) {
        if (msg.message == winhost::WM_QUIT) {
            QCoreApplication::exit(int(msg.wParam));
            return;
        }
        winhost::DispatchMessage(&msg);
    }
    const winhost::DWORD due = winhost::next_timer_due();
    if (due == winhost::INFINITE)
        timer_->stop();
    else
        timer_->start(int(std::min<winhost::DWORD>(due, 60000)));
}

}  // namespace ui
