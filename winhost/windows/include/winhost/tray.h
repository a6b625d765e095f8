// The notification area (tray): Shell_NotifyIcon keeps this process's icons in a model; the
// program's shell (Qt) shows the model where the desktop has a tray, tests read it.
#pragma once

#include "winhost/window.h"

#include <functional>
#include <string>
#include <vector>

namespace winhost {

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;

constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;

// The fields of NOTIFYICONDATA the suite uses. An icon is its resource number; the tooltip
// holds at most 127 characters.
struct NOTIFYICONDATA {
    DWORD cbSize = sizeof(NOTIFYICONDATA);
    HWND hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    int hIcon = 0;
    char szTip[128] = {};
};

// Adds, modifies or deletes the icon (hWnd, uID). Adding one that exists, or modifying or
// deleting one that does not, fails; as does a window that is not one of this process.
BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA* data);

struct TrayIcon {
    HWND window = nullptr;
    UINT id = 0;
    UINT callback_message = 0;
    int icon = 0;
    std::string tip;
};

// The icons of this process, in the order they were added.
std::vector<TrayIcon> tray_icons();

// Told after every change of the icons, with the icons as they now are. One observer per
// process (the program's shell); an empty function removes it.
void set_tray_observer(std::function<void(const std::vector<TrayIcon>&)> observer);

// What the shell does on a click (WM_LBUTTONUP, WM_RBUTTONUP...) on an icon: posts the icon's
// callback message to its window with wParam the icon id and lParam the mouse message.
BOOL tray_click(HWND window, UINT id, UINT mouse_message);

}  // namespace winhost
