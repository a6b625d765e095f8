/*
 * Keeps this process's notification-area icons in one mutex-guarded list, which Shell_NotifyIcon
 * changes only for windows the process owns. After each change, a copy of the list goes to the
 * registered observer outside the lock, so the observer can call tray_icons without deadlocking.
 * tray_click looks up an icon's callback message and posts it to the icon's window, with the icon
 * id as wParam and the mouse message as lParam.
 */
#include "winhost/tray.h"

#include "winhost/error.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace winhost {

namespace {

struct Tray {
    std::mutex mutex;
    std::vector<TrayIcon> icons;
    std::function<void(const std::vector<TrayIcon>&)> observer;
};

// A function-local static: built on first use and shared by every caller.
Tray& tray()
{
    static Tray t;
    return t;
}

}  // namespace

BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA* data)
{
    if (!data || message > NIM_DELETE)
        return fail(ERROR_INVALID_PARAMETER);
    const std::vector<HWND> own = own_top_level_windows();
    if (std::find(own.begin(), own.end(), data->hWnd) == own.end())
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    Tray& t = tray();
    std::vector<TrayIcon> now;
    std::function<void(const std::vector<TrayIcon>&)> observer;
    {
        std::lock_guard lock(t.mutex);
        const auto it = std::find_if(t.icons.begin(), t.icons.end(), [&](const TrayIcon& i) {
            return i.window == data->hWnd && i.id == data->uID;
        });
        // Fails exactly when NIM_ADD finds the (window, id) pair already present, or when a modify
        // or delete finds it missing.
        if ((message == NIM_ADD) == (it != t.icons.end()))
            return fail(ERROR_INVALID_PARAMETER);
        if (message == NIM_DELETE) {
            t.icons.erase(it);
        } else {
            // A new icon is appended; a modify changes only the fields that uFlags names.
            TrayIcon& icon = message == NIM_ADD ? t.icons.emplace_back() : *it;
            icon.window = data->hWnd;
            icon.id = data->uID;
            if (data->uFlags & NIF_MESSAGE)
                icon.callback_message = data->uCallbackMessage;
            if (data->uFlags & NIF_ICON)
                icon.icon = data->hIcon;
            if (data->uFlags & NIF_TIP)
                icon.tip.assign(data->szTip, strnlen(data->szTip, sizeof data->szTip - 1));
        }
        now = t.icons;
        observer = t.observer;
    }
    if (observer)
        observer(now);
    return TRUE;
}

std::vector<TrayIcon> tray_icons()
{
    std::lock_guard lock(tray().mutex);
    return tray().icons;
}

void set_tray_observer(std::function<void(const std::vector<TrayIcon>&)> observer)
{
    std::lock_guard lock(tray().mutex);
    tray().observer = std::move(observer);
}

BOOL tray_click(HWND window, UINT id, UINT mouse_message)
{
    UINT callback = 0;
    {
        std::lock_guard lock(tray().mutex);
        const auto& icons = tray().icons;
        const auto it = std::find_if(icons.begin(), icons.end(), [&](const TrayIcon& i) {
            return i.window == window && i.id == id;
        });
        if (it == icons.end())
            return fail(ERROR_INVALID_PARAMETER);
        // Copied out so that PostMessage runs after the lock is released.
        callback = it->callback_message;
    }
    return PostMessage(window, callback, id, LPARAM(mouse_message));
}

}  // namespace winhost
