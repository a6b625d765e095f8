// The main window on the screen: dialog 102 with the page sheet in its tabs and the status bar
// embedded, the tray bridge, and the window messages pumped inside Qt's loop.
#pragma once

#include "orbx420/main_window.h"
#include "ui/artwork.h"
#include "ui/qt_host.h"
#include "ui/qt_pump.h"
#include "ui/qt_tray.h"
#include "ui/qt_window.h"

#include <QTabWidget>

#include <map>
#include <memory>

namespace orbx420 {

// The window thread's pauses (an Apply waiting on the radio): the windows go on painting, the
// wait box among them (ui::PaintOnlyPause).
class QtPaintingSleeper final : public Sleeper {
public:
    void sleep(std::chrono::milliseconds duration) override;
};

class QtMainWindow : public MainWindowShell, public SheetSite {
public:
    QtMainWindow(const ui::Artwork& artwork);
    ~QtMainWindow() override;

    // Makes the windows of `dialog` and its status bar; `dialog` was built on this shell.
    void create(CQm550cfgDlg& dialog);
    // Runs until the utility exits; the main window is shown unless it starts hidden.
    int run();
    // Tells the dialog, its pages and its status bar that their windows go; before the dialog
    // itself goes.
    void close_windows();
    ui::QtDialogWindow& window() { return *window_; }
    ui::QtDialogWindow& status_window() { return *status_; }

    // MainWindowShell
    void show(bool shown) override;
    void relayout(int collapsed_by) override;
    int track_menu(const std::vector<MenuItem>& items) override;
    void quit() override;
    void repaint() override;
    bool has_tray() const override { return !tray_ || tray_->available(); }
    // SheetSite
    void create_page(ui::Dialog& page) override;
    void destroy_page(ui::Dialog& page) override;
    void show_page(ui::Dialog& page) override;
    void set_tabs(const std::vector<std::string>& titles, int width) override;

private:
    void place(int collapsed_units);
    int sheet_index(const ui::Dialog& page) const;
    void title_tabs();

    const ui::Artwork& artwork_;
    std::unique_ptr<ui::QtDialogWindow> window_;
    std::unique_ptr<ui::QtDialogWindow> status_;
    QTabWidget* tabs_ = nullptr;
    std::map<ui::Dialog*, ui::QtDialogWindow*> pages_;
    std::vector<std::string> titles_;
    CQm550cfgDlg* dialog_ = nullptr;
    ui::WindowMessagePump pump_;
    std::unique_ptr<ui::QtTray> tray_;
    bool quitting_ = false;
};

}  // namespace orbx420
