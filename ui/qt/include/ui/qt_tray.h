// The program's tray icons on the desktop: QSystemTrayIcon where the desktop has a tray. Without
// one (offscreen, a bare X server) the program stays usable through its window, and says so once
// in the debugger output.
#pragma once

#include "ui/artwork.h"
#include "winhost/tray.h"

#include <QObject>
#include <QSystemTrayIcon>

#include <map>
#include <memory>

namespace ui {

class QtTray : public QObject {
public:
    explicit QtTray(const Artwork& artwork);
    ~QtTray() override;

    bool available() const { return available_; }
    // The icon shown for (window, id), or null.
    QSystemTrayIcon* shown(winhost::HWND window, winhost::UINT id) const;

private:
    void follow(const std::vector<winhost::TrayIcon>& icons);

    const Artwork& artwork_;
    bool available_;
    std::map<std::pair<winhost::HWND, winhost::UINT>, std::unique_ptr<QSystemTrayIcon>> icons_;
};

}  // namespace ui
