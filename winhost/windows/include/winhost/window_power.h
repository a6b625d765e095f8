// The machine's power broadcasts (see winhost/power.h), handed to this process's top-level
// windows as WM_POWERBROADCAST, as Windows sends them to every top-level window.
#pragma once

#include "winhost/types.h"

#include <atomic>
#include <thread>

namespace winhost {

// While it lives, a thread of its own waits for the broadcasts and sends each one to every
// top-level window of this process (wParam: the PBT_* event). When the machine restarts, it
// registers with the new one.
class PowerBroadcastReceiver {
public:
    PowerBroadcastReceiver() = default;
    ~PowerBroadcastReceiver();
    PowerBroadcastReceiver(const PowerBroadcastReceiver&) = delete;
    PowerBroadcastReceiver& operator=(const PowerBroadcastReceiver&) = delete;

    // Registers with the machine (starting orbx-hostd if needed) and starts the thread.
    // The error of the registration otherwise.
    DWORD start();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace winhost
