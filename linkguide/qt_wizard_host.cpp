/*
 * Shows the wizard's dialogs as Qt windows and adds the per-page behaviour the generic dialog
 * window lacks. make_window builds each window and, for the network list and save-profile pages,
 * wires up the tree widget, the resize animation and a focus callback. prepare fills page-specific
 * widgets once the dialog has been created. run_modal runs one dialog to its end and returns its
 * result. show_modeless keeps the window in open_ until close, or the host's destructor, tells the
 * dialog it is destroyed.
 */
#include "qt_wizard_host.h"

#include "linkguide/pages.h"
#include "ui/qt_pump.h"
#include "winhost/window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <algorithm>

namespace linkguide {

namespace {

constexpr int kBandPictures = 172;
constexpr int kIconSide = 16;

// Fills the network list's widget from the page's items ("name\tsignal") and band pictures.
void fill_network_list(QTreeWidget& tree, const ui::MemoryView& model, const CNetworkListPage& page,
                       const ui::Artwork& artwork)
{
    // The strip holds four 16-pixel icons side by side; if it is null, the rows get no icons.
    const QPixmap strip = artwork.pixmap(kBandPictures, {4 * kIconSide, kIconSide});
    tree.clear();
    const auto items = model.items(CNetworkListPage::list);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        // The item splits at its first tab: "Home\t-60" gives the name "Home" and the signal
        // "-60". With no tab, the signal column is left empty.
        const auto tab = item.find('\t');
        auto* row = new QTreeWidgetItem(&tree);
        row->setText(0, QString::fromStdString(item.substr(0, tab)));
        row->setText(1, tab == std::string::npos ? QString() : QString::fromStdString(item.substr(tab + 1)));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // Rows beyond the page's picture list use picture 0.
        const int picture = i < page.item_pictures().size() ? page.item_pictures()[i] : 0;
        if (!strip.isNull())
            row->setIcon(0, QIcon(strip.copy(picture * kIconSide, 0, kIconSide, kIconSide)));
    }
    const int selected = model.selection(CNetworkListPage::list);
    // A model selection outside the rows, such as -1, leaves the refilled tree with no current
    // item.
    if (selected >= 0 && selected < tree.topLevelItemCount())
        tree.setCurrentItem(tree.topLevelItem(selected));
}

// The page window changes size about its centre, 20 pixels a side across and 15 down per step,
// one step every 10 ms: from nothing to its full size, or from its full size to nothing.
void play_resize(QWidget& window, bool grow)
{
    // For a 300 by 200 window the halves are 150 and 100, giving max(8, 7) = 8 steps. At step 4
    // the window is 160 by 120 about the same centre.
    constexpr int step_x = 20, step_y = 15;
    const QRect full = window.geometry();
    const QSize fixed = window.minimumSize();
    // The minimum size is lifted so the window can shrink below its fixed size, and it is restored
    // afterwards.
    window.setMinimumSize(0, 0);
    const int half_w = full.width() / 2, half_h = full.height() / 2;
    const int steps = std::max((half_w + step_x - 1) / step_x, (half_h + step_y - 1) / step_y);
    for (int i = 1; i <= steps; ++i) {
        const int k = grow ? i : steps - i;
        const int w = std::min(half_w, k * step_x), h = std::min(half_h, k * step_y);
        // Width and height never fall below 1, so the last shrinking step, with k = 0, leaves a 1
        // by 1 window.
        window.setGeometry(full.center().x() - w, full.center().y() - h, std::max(1, 2 * w), std::max(1, 2 * h));
        // Paint and other events are processed, but user input is held back while the loop blocks
        // this thread.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(10);
    }
    window.setMinimumSize(fixed);
    // Growing ends on the saved rectangle, because 2 * half loses a pixel when a size is odd.
    if (grow)
        window.setGeometry(full);
}

class FocusWatcher : public QObject {
public:
    FocusWatcher(QObject* parent, std::function<void()> focused) : QObject(parent), focused_(std::move(focused)) {}

protected:
    // Reports FocusIn, and lets every event continue by returning the base filter's result.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn)
            focused_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> focused_;
};

}  // namespace

QtWizardHost::~QtWizardHost()
{
    // Dialogs still open at teardown are told they are destroyed. The map's keys are const
    // pointers, hence the cast.
    for (auto& [dialog, window] : open_)
        const_cast<ui::Dialog*>(dialog)->destroyed();
}

std::unique_ptr<ui::QtDialogWindow> QtWizardHost::make_window(ui::Dialog& dialog) const
{
    auto window = std::make_unique<ui::QtDialogWindow>(dialog.layout(), artwork_);
    // The wait pictures: captionless, on top, and taking no input from the page beneath.
    if (dialog.layout().section.empty())
        window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus);
    // The country page, the choice of managing program and the popups stay on top.
    if (dialog.layout().resource == CCountryPage::resource ||
        dialog.layout().resource == CSelectUtilityPage::resource ||
        dialog.layout().resource == CReservedNameDialog::resource)
        window->setWindowFlag(Qt::WindowStaysOnTopHint);
    if (auto* list = dynamic_cast<CNetworkListPage*>(&dialog)) {
        QWidget* shown = window.get();
        // The animation captures the window by raw pointer, so it is valid only while this window
        // lives.
        list->animate = [shown](bool grow) { play_resize(*shown, grow); };
        auto* tree = qobject_cast<QTreeWidget*>(window->widget(CNetworkListPage::list));
        if (tree) {
            tree->setColumnCount(2);
            tree->setHeaderLabels({"Network Name (SSID)", "Signal"});
            tree->header()->resizeSection(0, 150);
            tree->header()->resizeSection(1, 60);
            tree->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            tree->setSelectionMode(QAbstractItemView::SingleSelection);
            tree->setAllColumnsShowFocus(true);
            ui::MemoryView* model = &window->model();
            // The previous on_change handler is kept and called first; the tree is then refilled
            // whenever the list control changes.
            auto follow = model->on_change;
            const ui::Artwork* art = &artwork_;
            model->on_change = [follow, tree, model, list, art](ui::ControlId id) {
                if (follow)
                    follow(id);
                if (id == CNetworkListPage::list)
                    fill_network_list(*tree, *model, *list, *art);
            };
            QObject::connect(tree, &QTreeWidget::itemSelectionChanged, tree, [tree, model] {
                const int row = tree->indexOfTopLevelItem(tree->currentItem());
                // Only a row that differs from the model's selection is passed on. This keeps the
                // refill's own setCurrentItem from echoing the same selection back.
                if (row >= 0 && row != model->selection(CNetworkListPage::list))
                    model->user_selects(CNetworkListPage::list, row);
            });
            QObject::connect(tree, &QTreeWidget::itemDoubleClicked, tree, [model] {
                // A double click becomes an LBN_DBLCLK command, but only when the model has an
                // event sink.
                if (model->events)
                    model->events->command(CNetworkListPage::list, ui::LBN_DBLCLK);
            });
        }
    }
    if (auto* save = dynamic_cast<CSaveProfilePage*>(&dialog)) {
        if (QWidget* field = window->widget(CSaveProfilePage::name))
            field->installEventFilter(new FocusWatcher(field, [save] { save->name_focused(); }));
    }
    return window;
}

// Called after the dialog's created step and before exec, so the widgets show the state the dialog
// set up while opening.
void QtWizardHost::prepare(ui::Dialog& dialog, ui::QtDialogWindow& window) const
{
    if (auto* list = dynamic_cast<CNetworkListPage*>(&dialog)) {
        if (auto* tree = qobject_cast<QTreeWidget*>(window.widget(CNetworkListPage::list)))
            fill_network_list(*tree, window.model(), *list, artwork_);
    }
    if (auto* review = dynamic_cast<CReviewPage*>(&dialog)) {
        if (QWidget* f = window.widget(CReviewPage::profile))
            f->setToolTip(QString::fromStdString(review->profile_tip()));
        if (QWidget* f = window.widget(CReviewPage::ssid))
            f->setToolTip(QString::fromStdString(review->ssid_tip()));
    }
    if (auto* hidden = dynamic_cast<CHiddenNetworkPage*>(&dialog)) {
        // The kinds seen fill the rows from the top, one pixel apart.
        const ui::Rect first = ui::to_pixels(CHiddenNetworkPage::first_row, window.base_units());
        int y = first.y;
        for (ui::ControlId id : hidden->rows()) {
            if (QWidget* radio = window.widget(id)) {
                radio->move(first.x, y);
                y += radio->height() + 1;
            }
        }
    }
}

int QtWizardHost::run_modal(ui::Dialog& dialog)
{
    std::unique_ptr<ui::QtDialogWindow> window = make_window(dialog);
    window->attach(&dialog);
    ui::QtDialogWindow* w = window.get();
    dialog.set_closer([w](int result) { w->done(result); });
    // The result stays IDCANCEL, and the window is never shown, when created returns false or the
    // dialog ends during creation.
    int result = ui::IDCANCEL;
    if (dialog.created(window->model()) && !dialog.ended()) {
        prepare(dialog, *window);
        // The survey the page asked for while it opened is posted before its first paint.
        if (auto* list = dynamic_cast<CNetworkListPage*>(&dialog))
            QTimer::singleShot(0, w, [list] {
                if (ui::dispatch_waiting_messages())
                    list->first_paint();
            });
        result = window->exec();
    }
    // The closer is cleared before destroyed so the dialog can no longer end this window. The
    // window is then detached before it is deleted.
    dialog.set_closer(nullptr);
    dialog.destroyed();
    window->attach(nullptr);
    // A dialog that ended itself reports its own result in place of the value exec returned.
    return dialog.ended() ? dialog.result() : result;
}

void QtWizardHost::show_modeless(ui::Dialog& dialog)
{
    std::unique_ptr<ui::QtDialogWindow> window = make_window(dialog);
    window->attach(&dialog);
    ui::QtDialogWindow& shown = *window;
    // open_ owns the window until close. The shown reference stays valid because moving the
    // unique_ptr does not move the window.
    open_[&dialog] = std::move(window);
    // The result of created is not checked; the window is shown either way.
    dialog.created(shown.model());
    shown.show();
}

void QtWizardHost::close(ui::Dialog& dialog)
{
    const auto it = open_.find(&dialog);
    // A dialog not found in open_ is ignored, so a second close has no effect.
    if (it == open_.end())
        return;
    // The window is detached first, then the dialog is told it is destroyed, and erasing the entry
    // deletes the window.
    it->second->attach(nullptr);
    dialog.destroyed();
    open_.erase(it);
}

}  // namespace linkguide
