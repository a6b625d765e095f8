// Shows a dialog window and a tray icon on the X display it is given, waits until both are on
// screen, and writes a screenshot of the whole screen. Prints one line:
//   window X Y W H tray AVAILABLE [X Y W H]
// For the real-window test; exits 1 when the window never shows within 10 s.
#include "ui/artwork.h"
#include "ui/qt_tray.h"
#include "ui/qt_window.h"
#include "winhost/tray.h"
#include "winhost/window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWindow>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: real_window_probe SCREENSHOT.png\n", stderr);
        return 2;
    }
    ui::use_dialog_fonts();
    QApplication app(argc, argv);
    const ui::Artwork art("orbx420");
    static const ui::DialogLayout layout{
        900, "", 220, 90, "Arial", 9, "ORBX420 CLEAR BEACON", false,
        {{1000, ui::Kind::picture, {0, 0, 220, 30}, ui::style_none, "", "", 138},
         {1001, ui::Kind::label, {7, 36, 200, 10}, ui::style_none, "", "Connected to Home"},
         {1002, ui::Kind::signal_meter, {7, 50, 128, 12}},
         {ui::IDOK, ui::Kind::button, {160, 70, 50, 14}, ui::default_button, "", "&Close"}}};
    ui::QtDialogWindow window(layout, art);
    window.model().set_position(1002, 75);
    window.move(40, 40);
    window.show();

    const winhost::HWND owner = winhost::CreateTopLevelWindow(
        "ORBX420 CLEAR BEACON", [](winhost::HWND, winhost::UINT, winhost::WPARAM, winhost::LPARAM) { return winhost::LRESULT(0); });
    // A tray started beside this program may come up after it: it is given 5 s.
    QElapsedTimer tray_wait;
    tray_wait.start();
    while (!QSystemTrayIcon::isSystemTrayAvailable() && tray_wait.elapsed() < 5000) {
        app.processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    ui::QtTray tray(art);
    winhost::NOTIFYICONDATA icon;
    icon.hWnd = owner;
    icon.uID = 1;
    icon.uFlags = winhost::NIF_ICON | winhost::NIF_TIP | winhost::NIF_MESSAGE;
    icon.uCallbackMessage = winhost::WM_APP + 1;
    icon.hIcon = 166;
    std::strcpy(icon.szTip, "Connected to Home");
    if (owner)
        winhost::Shell_NotifyIcon(winhost::NIM_ADD, &icon);

    QElapsedTimer clock;
    clock.start();
    QSystemTrayIcon* shown = nullptr;
    while (clock.elapsed() < 10000) {
        app.processEvents(QEventLoop::AllEvents, 50);
        shown = tray.shown(owner, 1);
        const bool tray_done = !tray.available() || (shown && shown->geometry().isValid());
        if (window.isVisible() && window.windowHandle() && window.windowHandle()->isExposed() && tray_done &&
            clock.elapsed() > 300)
            break;
        QThread::msleep(20);
    }
    if (!window.windowHandle() || !window.windowHandle()->isExposed())
        return 1;
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    if (!screen.save(argv[1], "PNG"))
        return 1;
    const QRect w = window.frameGeometry();
    std::printf("window %d %d %d %d tray %d", w.x(), w.y(), w.width(), w.height(), tray.available() ? 1 : 0);
    if (shown && shown->geometry().isValid()) {
        const QRect t = shown->geometry();
        std::printf(" %d %d %d %d", t.x(), t.y(), t.width(), t.height());
    }
    std::printf("\n");
    winhost::DestroyWindow(owner);
    return 0;
}
