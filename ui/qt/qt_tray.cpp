/*
 * Mirrors the winhost tray model as QSystemTrayIcons. The observer posts each new icon list to
 * follow on the Qt thread. follow builds a fresh map keyed by (window, id): icons already shown
 * are reused, new ones are created with their clicks forwarded, and the rest are deleted with the
 * old map. Without a tray, follow does nothing.
 */
#include "ui/qt_tray.h"

#include "winhost/debug.h"

namespace ui {

// Whether there is a tray is checked once, at construction.
QtTray::QtTray(const Artwork& artwork) : artwork_(artwork), available_(QSystemTrayIcon::isSystemTrayAvailable())
{
    if (!available_)
        winhost::OutputDebugString("no system tray on this desktop: the window stays open instead\n");
    winhost::set_tray_observer([this](const std::vector<winhost::TrayIcon>& icons) {
        // The model may change from any thread; the icons live in the Qt thread.
        QMetaObject::invokeMethod(this, [this, icons] { follow(icons); }, Qt::AutoConnection);
    });
    // Icons added before the observer was set are shown at once.
    follow(winhost::tray_icons());
}

QtTray::~QtTray()
{
    // The observer is cleared so no later change calls into a destroyed QtTray.
    winhost::set_tray_observer({});
}

QSystemTrayIcon* QtTray::shown(winhost::HWND window, winhost::UINT id) const
{
    const auto it = icons_.find({window, id});
    return it == icons_.end() ? nullptr : it->second.get();
}

void QtTray::follow(const std::vector<winhost::TrayIcon>& icons)
{
    if (!available_)
        return;
    std::map<std::pair<winhost::HWND, winhost::UINT>, std::unique_ptr<QSystemTrayIcon>> next;
    for (const winhost::TrayIcon& icon : icons) {
        const auto key = std::make_pair(icon.window, icon.id);
        auto it = icons_.find(key);
        std::unique_ptr<QSystemTrayIcon> shown_icon;
        if (it != icons_.end()) {
            // Reusing the existing icon keeps its activated connection.
            shown_icon = std::move(it->second);
        } else {
            shown_icon = std::make_unique<QSystemTrayIcon>();
            connect(shown_icon.get(), &QSystemTrayIcon::activated, this,
                    [window = icon.window, id = icon.id](QSystemTrayIcon::ActivationReason reason) {
                        // A plain click becomes WM_LBUTTONUP and a context request WM_RBUTTONUP.
                        // Other activation reasons, double clicks among them, are ignored.
                        if (reason == QSystemTrayIcon::Trigger)
                            winhost::tray_click(window, id, winhost::WM_LBUTTONUP);
                        else if (reason == QSystemTrayIcon::Context)
                            winhost::tray_click(window, id, winhost::WM_RBUTTONUP);
                    });
        }
        // Icon and tooltip are set again on each change; Artwork renders the icon at 16, 22, 32
        // and 48 pixels.
        shown_icon->setIcon(artwork_.icon(icon.icon));
        shown_icon->setToolTip(QString::fromStdString(icon.tip));
        shown_icon->show();
        next[key] = std::move(shown_icon);
    }
    icons_ = std::move(next);  // icons no longer in the model go with the old map
}

}  // namespace ui
