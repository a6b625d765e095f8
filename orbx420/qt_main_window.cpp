/*
 * Shows the main configuration dialog in Qt, with its page sheet as tabs and its status bar
 * embedded. create() builds the dialog's window, the tab widget, the status window and the tray,
 * and lays them out before it tells the dialog it was created. Pages then come and go through
 * create_page() and destroy_page(), and pages_ maps each page to its window. A user's tab change
 * is handed back to the sheet, while tab changes made here block that signal. close_windows()
 * notifies the tray, the pages, the status bar and the dialog before the dialog itself goes.
 */
#include "qt_main_window.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QTabBar>

#include <algorithm>

namespace orbx420 {

namespace {

// The controls that sit below the sheet and move with the help pane.
constexpr ui::ControlId kBelowSheet[] = {CQm550cfgDlg::help, CQm550cfgDlg::wizard, CQm550cfgDlg::apply,
                                         CQm550cfgDlg::connect, CQm550cfgDlg::cancel, CQm550cfgDlg::scan,
                                         CQm550cfgDlg::close};

// Converts a control's place from dialog units with the window's base units. The id must be in the
// layout, since find()'s result is dereferenced.
ui::Rect pixels_of(const ui::QtDialogWindow& window, const ui::DialogLayout& layout, ui::ControlId id)
{
    return ui::to_pixels(layout.find(id)->place, window.base_units());
}

}  // namespace

QtMainWindow::QtMainWindow(const ui::Artwork& artwork) : artwork_(artwork) {}

QtMainWindow::~QtMainWindow() = default;

void QtMainWindow::close_windows()
{
    // Page windows are only forgotten here: they are Qt children under tabs_, so they go with
    // window_.
    tray_.reset();
    for (auto& [page, window] : pages_)
        page->destroyed();
    pages_.clear();
    if (status_ && dialog_)
        dialog_->status_bar().destroyed();
    // Clearing dialog_ makes the tab handler return early from now on.
    if (dialog_ && dialog_->exists())
        dialog_->destroyed();
    dialog_ = nullptr;
}

void QtMainWindow::create(CQm550cfgDlg& dialog)
{
    dialog_ = &dialog;
    window_ = std::make_unique<ui::QtDialogWindow>(dialog.layout(), artwork_);
    window_->attach(&dialog);
    window_->setWindowIcon(QIcon(artwork_.pixmap(128, {32, 32})));
    tabs_ = new QTabWidget(window_.get());
    // Maps the clicked tab back to a sheet index. Pages without windows have no tab, so when only
    // sheet pages 0 and 2 have windows, tab 1 activates page 2. The page that is already active is
    // not activated again.
    QObject::connect(tabs_, &QTabWidget::currentChanged, tabs_, [this](int tab) {
        if (!dialog_ || tab < 0)
            return;
        const auto& pages = dialog_->sheet().pages();
        for (int i = 0; i < int(pages.size()); ++i) {
            const auto it = pages_.find(pages[std::size_t(i)]);
            if (it != pages_.end() && tabs_->indexOf(it->second) == tab && i != dialog_->sheet().active())
                dialog_->sheet().activate(i);
        }
    });

    CSignalDialog& bar = dialog.status_bar();
    status_ = std::make_unique<ui::QtDialogWindow>(bar.layout(), artwork_, window_.get());
    status_->attach(&bar);
    bar.created(status_->model());

    tray_ = std::make_unique<ui::QtTray>(artwork_);
    place(0);
    dialog.created(window_->model());
    // Rejecting the dialog only hides the window; once quit() has set quitting_, the handler
    // leaves it alone.
    QObject::connect(window_.get(), &QDialog::rejected, window_.get(), [this] {
        if (!quitting_)
            window_->hide();
    });
}

void QtMainWindow::place(int collapsed_units)
{
    // Dialog units down are eighths of the base unit. With base units y = 16 and 40 collapsed
    // units, the sheet and the window lose 80 pixels, and everything below the sheet moves up by
    // 80.
    const int collapsed_by = collapsed_units * window_->base_units().y / 8;
    const ui::Rect sheet = pixels_of(*window_, dialog_->layout(), CQm550cfgDlg::sheet_frame);
    tabs_->setGeometry(sheet.x, sheet.y, sheet.width, sheet.height - collapsed_by);
    for (const ui::ControlId id : kBelowSheet)
        if (QWidget* w = window_->widget(id)) {
            const ui::Rect r = pixels_of(*window_, dialog_->layout(), id);
            w->move(r.x, r.y - collapsed_by);
        }
    const ui::Rect bar = pixels_of(*window_, dialog_->layout(), CQm550cfgDlg::status_frame);
    status_->move(bar.x, bar.y - collapsed_by);
    const ui::Rect all = ui::to_pixels({0, 0, dialog_->layout().width, dialog_->layout().height},
                                       window_->base_units());
    window_->setFixedSize(all.width, all.height - collapsed_by);
}

void QtPaintingSleeper::sleep(std::chrono::milliseconds duration)
{
    ui::PaintOnlyPause().wait(duration);
}

int QtMainWindow::run()
{
    return QApplication::exec();
}

void QtMainWindow::show(bool shown)
{
    if (!window_)
        return;
    if (shown) {
        window_->show();
        window_->raise();
        window_->activateWindow();
    } else {
        window_->hide();
    }
}

void QtMainWindow::relayout(int collapsed_by)
{
    if (window_)
        place(collapsed_by);
}

int QtMainWindow::track_menu(const std::vector<MenuItem>& items)
{
    QMenu menu;
    for (const MenuItem& item : items) {
        QAction* action = menu.addAction(QString::fromStdString(item.text));
        action->setData(item.id);
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
    }
    const QAction* chosen = menu.exec(QCursor::pos());
    // A dismissed menu gives 0, so an item with id 0 cannot be told apart from no choice.
    return chosen ? chosen->data().toInt() : 0;
}

void QtMainWindow::quit()
{
    quitting_ = true;
    // Not QApplication::quit(): that asks every window to close first, and the main window's
    // Close is a command of its own (on a desktop without a tray, a question).
    QCoreApplication::exit(0);
}

void QtMainWindow::repaint()
{
    if (status_)
        status_->update();
}

void QtMainWindow::create_page(ui::Dialog& page)
{
    auto* window = new ui::QtDialogWindow(page.layout(), artwork_, tabs_);
    window->attach(&page);
    pages_[&page] = window;
    // The tab goes among the pages that have windows, in the sheet's order.
    int tab = 0;
    // Counts the earlier sheet pages that have windows: for sheet A, B, C with only A and C
    // created, B goes in at tab 1.
    for (SheetPage* p : dialog_->sheet().pages()) {
        if (p == &page)
            break;
        tab += pages_.count(p) ? 1 : 0;
    }
    // Inserting can change the current tab. With signals blocked, that change does not reach the
    // handler above and activate a sheet page.
    const bool blocked = tabs_->blockSignals(true);
    tabs_->insertTab(tab, window, QString());
    tabs_->blockSignals(blocked);
    // All tabs are retitled, since the insertion shifts their indices.
    title_tabs();
    page.created(window->model());
}

void QtMainWindow::destroy_page(ui::Dialog& page)
{
    const auto it = pages_.find(&page);
    if (it == pages_.end())
        return;
    page.destroyed();
    tabs_->removeTab(tabs_->indexOf(it->second));
    delete it->second;
    pages_.erase(it);
}

void QtMainWindow::show_page(ui::Dialog& page)
{
    const auto it = pages_.find(&page);
    if (it == pages_.end())
        return;
    const bool blocked = tabs_->blockSignals(true);
    // Blocked so that the sheet, which asked for this page, is not activated a second time.
    tabs_->setCurrentWidget(it->second);
    tabs_->blockSignals(blocked);
}

int QtMainWindow::sheet_index(const ui::Dialog& page) const
{
    const auto& pages = dialog_->sheet().pages();
    const auto it = std::find(pages.begin(), pages.end(), &page);
    return it == pages.end() ? -1 : int(it - pages.begin());
}

void QtMainWindow::title_tabs()
{
    for (const auto& [page, window] : pages_) {
        const int i = sheet_index(*page);
        // Tabs whose sheet index has no title keep their current text.
        if (i >= 0 && i < int(titles_.size()))
            tabs_->setTabText(tabs_->indexOf(window), QString::fromStdString(titles_[std::size_t(i)]));
    }
}

void QtMainWindow::set_tabs(const std::vector<std::string>& titles, int width)
{
    titles_ = titles;
    title_tabs();
    tabs_->tabBar()->setStyleSheet(QString("QTabBar::tab { width: %1px; text-align: left; }").arg(width));
}

}  // namespace orbx420
