#include "winhost/window_power.h"

#include "winhost/error.h"
#include "winhost/power.h"
#include "winhost/window.h"

#include <chrono>
#include <memory>
#include <thread>

namespace winhost {

DWORD PowerBroadcastReceiver::start()
{
    if (thread_.joinable())
        return ERROR_ALREADY_EXISTS;
    auto notification = std::make_unique<PowerNotification>();
    if (DWORD e = notification->register_for_events())
        return e;
    thread_ = std::thread([this, n = std::move(notification)]() mutable {
        while (!stop_) {
            DWORD event = 0;
            // A short wait, so that the owner's end is noticed.
            const DWORD e = n->wait(200, &event);
            if (e == WAIT_TIMEOUT)
                continue;
            if (e != ERROR_SUCCESS) {
                // The machine went away: register with the next one once it runs, without
                // starting it (a stopped machine stays stopped).
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                auto again = std::make_unique<PowerNotification>();
                if (again->register_for_events(false) == ERROR_SUCCESS)
                    n = std::move(again);
                continue;
            }
            for (HWND window : own_top_level_windows())
                SendMessage(window, WM_POWERBROADCAST, event, 0);
        }
    });
    return ERROR_SUCCESS;
}

PowerBroadcastReceiver::~PowerBroadcastReceiver()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

}  // namespace winhost
