/*
 * Builds a QtDialogWindow's widgets from its DialogLayout and keeps them in step with the
 * MemoryView model. A model change calls follow(id), which writes the state into the widget with
 * syncing_ set. Widget signals call the model's user_* methods, which pass the event on to the
 * attached Dialog. The window's timers are QTimers that report to the model. Free helpers give
 * font base units, map Qt keys to Windows keys and set up font substitutions.
 */
#include "ui/qt_window.h"
#include "ui/qt_pump.h"

#include "qt_controls.h"
#include "ui/artwork.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTextBrowser>
#include <QPalette>
#include <QTreeWidget>

namespace ui {

namespace {

QString qtext(const std::string& s) { return QString::fromStdString(s); }

// A coloured text box (ColorEdit, ColorStatic) paints its own colours; one in the default
// colours paints as the style does.
void follow_colors(QWidget* w, const ControlState& s)
{
    // Black text on button_face counts as plain, and an empty style sheet gives the drawing back
    // to the style. Any other pair becomes a sheet, e.g. "color: #ff0000; background: #ffffff;".
    const bool plain = s.text_color == rgb(0, 0, 0) && s.background == button_face;
    const QString background = s.background == transparent ? "transparent" : to_qcolor(s.background).name();
    w->setStyleSheet(plain ? QString() : QString("color: %1; background: %2;")
                                             .arg(to_qcolor(s.text_color).name(), background));
}

Qt::Alignment alignment(std::uint32_t style)
{
    // Centre wins over right, and left is the default. Vertical centring applies only with
    // center_vertically, else the text sits at the top.
    Qt::Alignment a = style & align_center ? Qt::AlignHCenter : style & align_right ? Qt::AlignRight : Qt::AlignLeft;
    return a | (style & center_vertically ? Qt::AlignVCenter : Qt::AlignTop);
}

}  // namespace

BaseUnits base_units_of(const QFont& font)
{
    const QFontMetrics m(font);
    // The advance of the 52 letters divided by 26 is twice the average width; (x + 1) / 2 then
    // rounds it. For example, 338 pixels gives 13, then 7, which is an average of 6.5 rounded up.
    const int letters = m.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return {(letters / 26 + 1) / 2, m.height()};
}

QtDialogWindow::QtDialogWindow(const DialogLayout& layout, const Artwork& artwork, QWidget* parent)
    : QDialog(parent), layout_(layout), artwork_(artwork), model_(layout)
{
    // The font is set before build, because build turns dialog units into pixels with the base
    // units measured from it.
    QFont font(qtext(std::string(layout.font)));
    font.setPointSize(layout.font_points);
    setFont(font);
    base_ = base_units_of(font);
    build();
    // The callbacks are set only after build, so every widget exists when a change arrives. A
    // change to window_id updates the caption.
    model_.on_change = [this](ControlId id) {
        if (id == window_id)
            setWindowTitle(qtext(model_.caption()));
        else
            follow(id);
    };
    model_.on_timer_change = [this](int timer_id, int ms) { follow_timer(timer_id, ms); };
    setWindowTitle(qtext(model_.caption()));
    // One full sync shows the model's starting state.
    follow_all();
}

QtDialogWindow::~QtDialogWindow()
{
    // The callbacks are cleared first, so a model change during destruction does not reach a
    // half-destroyed window.
    model_.on_change = nullptr;
    model_.on_timer_change = nullptr;
    for (auto& [id, timer] : timers_)
        timer->stop();
}

// A window timer: a QTimer of the window, told to the dialog on the window's thread.
void QtDialogWindow::follow_timer(int timer_id, int ms)
{
    // The reference creates a null entry on first use. Each timer number gets one QTimer, owned by
    // the window.
    QTimer*& timer = timers_[timer_id];
    if (!timer) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, timer_id] {
            // A busy thread hears no timer; the next one comes a period later.
            if (!PaintOnlyPause::active())
                model_.timer_due(timer_id);
        });
    }
    // A period of zero or less stops the timer and keeps it for later use.
    if (ms > 0)
        timer->start(ms);
    else
        timer->stop();
}

QWidget* QtDialogWindow::widget(ControlId id) const
{
    const auto it = widgets_.find(id);
    return it == widgets_.end() ? nullptr : it->second;
}

void QtDialogWindow::attach(Dialog* dialog)
{
    model_.events = dialog;
}

void QtDialogWindow::build()
{
    // The window's size comes from the layout in dialog units and stays fixed.
    const Rect size = to_pixels({0, 0, layout_.width, layout_.height}, base_);
    setFixedSize(size.width, size.height);
    // A child layout becomes a plain widget, to be embedded in another window.
    if (layout_.child)
        setWindowFlags(Qt::Widget);
    // Group boxes first, so that the controls inside them lie above their frames.
    for (int pass = 0; pass < 2; ++pass)
        for (const ControlLayout& c : layout_.controls) {
            // Pass 0 makes only group boxes and pass 1 everything else. Siblings made later stack
            // above, so the controls sit over the group frames.
            if ((c.kind == Kind::group_box) != (pass == 0))
                continue;
            QWidget* w = make(c);
            Rect r = to_pixels(c.place, base_);
            // A drop-down's layout height is that of its open list; closed, it is one line.
            if (c.kind == Kind::drop_down || c.kind == Kind::combo_edit)
                r.height = std::min(r.height, w->sizeHint().height());
            w->setGeometry(r.x, r.y, r.width, r.height);
            // The object name carries the control id, which eventFilter reads back.
            w->setObjectName(QString::number(c.id));
            // widgets_ maps control ids to their widgets for follow and widget().
            widgets_[c.id] = w;
        }
}

QWidget* QtDialogWindow::make(const ControlLayout& c)
{
    const ControlId id = c.id;
    switch (c.kind) {
    case Kind::label: {
        auto* w = new QLabel(this);
        w->setAlignment(alignment(c.style));
        w->setWordWrap(true);
        if (c.style & sunken)
            w->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        return w;
    }
    case Kind::edit: {
        auto* w = new QLineEdit(this);
        w->setReadOnly(c.style & read_only);
        w->setAlignment(alignment(c.style) & Qt::AlignHorizontal_Mask);
        // The handlers pass the text to the model unless a sync is running. Leaving the field goes
        // to user_leaves, and the filter sees the field's keys and mouse releases.
        connect(w, &QLineEdit::textEdited, this, [this, id](const QString& t) {
            if (!syncing_)
                model_.user_types(id, t.toStdString());
        });
        connect(w, &QLineEdit::editingFinished, this, [this, id] { model_.user_leaves(id); });
        w->installEventFilter(this);
        return w;
    }
    case Kind::button:
    case Kind::check_box:
    case Kind::radio: {
        QAbstractButton* w = c.kind == Kind::button     ? static_cast<QAbstractButton*>(new QPushButton(this))
                             : c.kind == Kind::check_box ? static_cast<QAbstractButton*>(new QCheckBox(this))
                                                         : new QRadioButton(this);
        // Auto-exclusive is switched off so Qt unchecks nothing itself; check states come only
        // from the model.
        if (c.kind == Kind::radio)
            w->setAutoExclusive(false);  // the dialog checks its groups itself
        // The default-button style applies only to push buttons.
        if (auto* push = qobject_cast<QPushButton*>(w))
            push->setDefault(c.style & default_button);
        connect(w, &QAbstractButton::clicked, this, [this, id] {
            if (!syncing_)
                model_.user_clicks(id);
        });
        return w;
    }
    case Kind::color_button: {
        auto* w = new ColorButtonWidget(this);
        connect(w, &QAbstractButton::clicked, this, [this, id] { model_.user_clicks(id); });
        return w;
    }
    case Kind::group_box:
        return new QGroupBox(this);
    case Kind::drop_down:
    case Kind::combo_edit: {
        auto* w = c.kind == Kind::combo_edit ? new QComboBox(this) : new ElidingComboBox(this);
        w->setEditable(c.kind == Kind::combo_edit);
        w->setMaxVisibleItems(12);
        // activated fires only when the user picks an item, not when follow sets the index.
        connect(w, &QComboBox::activated, this, [this, id](int index) { model_.user_selects(id, index); });
        if (c.kind == Kind::combo_edit)
            connect(w->lineEdit(), &QLineEdit::textEdited, this,
                    [this, id](const QString& t) { model_.user_types(id, t.toStdString()); });
        return w;
    }
    case Kind::list_box: {
        auto* w = new QListWidget(this);
        // currentRowChanged also fires when follow sets the row, so it is dropped during a sync.
        connect(w, &QListWidget::currentRowChanged, this, [this, id](int row) {
            if (!syncing_)
                model_.user_selects(id, row);
        });
        return w;
    }
    case Kind::list_view: {
        auto* w = new QTreeWidget(this);
        w->setRootIsDecorated(false);
        w->setHeaderHidden(false);
        w->setUniformRowHeights(true);
        w->setAllColumnsShowFocus(true);
        w->setSelectionMode(QAbstractItemView::SingleSelection);
        w->setSelectionBehavior(QAbstractItemView::SelectRows);
        w->header()->setSectionsClickable(true);
        w->header()->setStretchLastSection(false);
        w->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        w->header()->setTextElideMode(Qt::ElideRight);
        if (c.style & border)
            w->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        connect(w, &QTreeWidget::itemSelectionChanged, this, [this, w, id] {
            if (syncing_)
                return;
            const QList<QTreeWidgetItem*> chosen = w->selectedItems();
            // The index passed is that of the first selected row, or -1 when none is selected.
            model_.user_selects_row(id, chosen.isEmpty() ? -1 : w->indexOfTopLevelItem(chosen.front()));
        });
        // A heading click passes its column number to the model.
        connect(w->header(), &QHeaderView::sectionClicked, this,
                [this, id](int column) { model_.user_clicks_column(id, column); });
        // Double-clicks on rows and on empty space alike, as NM_DBLCLK comes.
        w->viewport()->setObjectName(QString::number(id));
        // The viewport gets the same id as its list, so double-clicks on rows and on empty space
        // both reach the filter.
        w->viewport()->installEventFilter(this);
        return w;
    }
    case Kind::slider: {
        auto* w = new QSlider(c.style & vertical ? Qt::Vertical : Qt::Horizontal, this);
        // valueChanged also fires for follow's setValue, hence the syncing_ check. A user move
        // stores the position, then sends command(id, 0) straight to the dialog.
        connect(w, &QSlider::valueChanged, this, [this, id](int v) {
            if (!syncing_) {
                model_.set_position(id, v);
                if (model_.events)
                    model_.events->command(id, 0);
            }
        });
        return w;
    }
    case Kind::progress: {
        auto* w = new QProgressBar(this);
        w->setTextVisible(false);  // a Windows progress bar shows no percentage
        return w;
    }
    case Kind::picture:
        return new PictureWidget(artwork_, alignment(c.style), this);
    case Kind::bitmap_progress:
        return new BitmapProgressWidget(artwork_, this);
    case Kind::signal_meter:
        return new SignalMeterWidget(artwork_, this);
    case Kind::rich_edit: {
        auto* w = new QTextBrowser(this);
        w->setOpenLinks(false);
        return w;
    }
    case Kind::histogram: {
        auto* w = new GraphWidget(this);
        if (c.style & sunken)
            w->setContentsMargins(2, 2, 2, 2);
        return w;
    }
    case Kind::tab:
        return new QTabBar(this);
    }
    // A kind not handled above gets an empty widget.
    return new QWidget(this);
}

void QtDialogWindow::follow_all()
{
    for (const ControlLayout& c : layout_.controls)
        follow(c.id);
}

// Makes the widget show the control's state.
void QtDialogWindow::follow(ControlId id)
{
    QWidget* w = widget(id);
    const ControlState* s = model_.state(id);
    // An id with no widget or no state is ignored.
    if (!w || !s)
        return;
    // Signals raised by the setters below see syncing_ and are dropped. It is cleared only at the
    // end of the sync.
    syncing_ = true;
    w->setVisible(s->visible);
    w->setEnabled(s->enabled);
    const QString text = qtext(s->text);
    switch (s->kind) {
    case Kind::label:
        static_cast<QLabel*>(w)->setText(without_mnemonic(s->text));
        follow_colors(w, *s);
        break;
    case Kind::edit: {
        auto* e = static_cast<QLineEdit*>(w);
        // The text is written only when it differs, so the user's cursor is not moved while
        // typing.
        if (e->text() != text)
            e->setText(text);
        e->setEchoMode(s->masked ? QLineEdit::Password : QLineEdit::Normal);
        // A limit of zero or less means 32767 characters.
        e->setMaxLength(s->limit > 0 ? s->limit : 32767);
        if (s->all_selected)
            e->selectAll();
        follow_colors(w, *s);
        break;
    }
    case Kind::button:
    case Kind::check_box:
    case Kind::radio: {
        auto* b = static_cast<QAbstractButton*>(w);
        b->setText(text);
        // A push button takes a check state only when it is checkable.
        if (b->isCheckable() || s->kind != Kind::button)
            b->setChecked(s->check == Check::checked);
        if (s->kind != Kind::button) {
            // A style sheet would replace the box's own drawing; the palette keeps it.
            QPalette palette = b->palette();
            palette.setColor(QPalette::WindowText, to_qcolor(s->text_color));
            palette.setColor(QPalette::ButtonText, to_qcolor(s->text_color));
            b->setPalette(palette);
        }
        break;
    }
    case Kind::color_button:
        static_cast<ColorButtonWidget*>(w)->follow(*s);
        break;
    case Kind::group_box:
        static_cast<QGroupBox*>(w)->setTitle(without_mnemonic(s->text));
        break;
    case Kind::drop_down:
    case Kind::combo_edit: {
        auto* box = static_cast<QComboBox*>(w);
        QStringList items;
        for (const std::string& item : s->items)
            items << qtext(item);
        QStringList now;
        for (int i = 0; i < box->count(); ++i)
            now << box->itemText(i);
        // The items are replaced only when their texts differ. The index is then set from the
        // selection, and -1 leaves nothing chosen.
        if (now != items) {
            box->clear();
            box->addItems(items);
        }
        box->setCurrentIndex(s->selection);
        // An editable box shows the state's text after the index is set, so typed text is not lost
        // to the selection.
        if (box->isEditable() && box->currentText() != text)
            box->setEditText(text);
        break;
    }
    case Kind::list_box: {
        auto* list = static_cast<QListWidget*>(w);
        // The items are rebuilt only when their count differs from the state's.
        if (list->count() != int(s->items.size())) {
            list->clear();
            for (const std::string& item : s->items)
                list->addItem(qtext(item));
        }
        list->setCurrentRow(s->selection);
        break;
    }
    case Kind::slider:
    case Kind::progress:
        if (auto* slider = qobject_cast<QSlider*>(w)) {
            slider->setRange(s->low, s->high);
            slider->setValue(s->position);
        } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
            bar->setRange(s->low, s->high);
            bar->setValue(s->position);
        }
        break;
    case Kind::picture:
        static_cast<PictureWidget*>(w)->follow(*s);
        break;
    case Kind::bitmap_progress:
        static_cast<BitmapProgressWidget*>(w)->follow(*s);
        break;
    case Kind::signal_meter:
        static_cast<SignalMeterWidget*>(w)->follow(*s);
        break;
    case Kind::rich_edit: {
        auto* pane = static_cast<QTextBrowser*>(w);
        const QString html = QString::fromStdString(s->html);
        // The last HTML shown is kept in the "document" property for comparison. When there is no
        // HTML, the plain text is compared instead.
        if (pane->property("document").toString() != html || (html.isEmpty() && pane->toPlainText() != text)) {
            pane->setProperty("document", html);
            if (html.isEmpty())
                pane->setPlainText(text);
            else
                pane->setHtml(html);
        }
        break;
    }
    case Kind::list_view:
        follow_list(w, *s);
        break;
    case Kind::histogram:
        static_cast<GraphWidget*>(w)->follow(*s);
        break;
    case Kind::tab:
        break;  // filled by its owner through the widget
    }
    // Focus moves to the widget only when the model names this control and the widget lacks focus.
    if (model_.focus() == id && !w->hasFocus())
        w->setFocus();
    syncing_ = false;
}

// A report list: headings and widths, the rows in the model's order with their icons, the
// selected row and the sort arrow of the sorted heading.
void QtDialogWindow::follow_list(QWidget* w, const ControlState& s)
{
    // A list given no columns is filled by its owner through the widget: left as it is.
    if (s.columns.empty())
        return;
    auto* list = static_cast<QTreeWidget*>(w);
    QStringList titles;
    for (const ListColumn& column : s.columns)
        titles << qtext(column.title);
    // The headings are set again only when the column count or the first title differs. The widths
    // are applied on every sync.
    if (list->columnCount() != int(s.columns.size()) || list->headerItem()->text(0) != titles.value(0)) {
        list->setColumnCount(int(s.columns.size()));
        list->setHeaderLabels(titles);
    }
    for (std::size_t i = 0; i < s.columns.size(); ++i)
        list->setColumnWidth(int(i), s.columns[i].width);
    // The rows are made again only when any of their texts, icons or numbers changed.
    bool same = list->topLevelItemCount() == int(s.rows.size());
    for (int i = 0; same && i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        const ListRow& row = s.rows[std::size_t(i)];
        // Each row's data and icon number are kept in UserRole and UserRole+1 for this comparison.
        // For example, one changed text in an unchanged number of rows still rebuilds the list.
        same = item->data(0, Qt::UserRole).toLongLong() == row.data &&
               item->data(0, Qt::UserRole + 1).toInt() == row.icon;
        for (std::size_t c = 0; same && c < row.texts.size(); ++c)
            same = item->text(int(c)) == qtext(row.texts[c]);
    }
    if (!same) {
        list->clear();
        QList<QTreeWidgetItem*> items;
        std::map<int, QIcon> icons;  // each picture drawn once, not once per row
        for (const ListRow& row : s.rows) {
            auto* item = new QTreeWidgetItem;
            for (std::size_t c = 0; c < row.texts.size(); ++c)
                item->setText(int(c), qtext(row.texts[c]));
            if (row.icon) {
                // try_emplace finds the icon already drawn for a repeated number, so each picture
                // is rendered only once.
                auto [icon, added] = icons.try_emplace(row.icon);
                if (added)
                    icon->second = QIcon(artwork_.pixmap(row.icon, {16, 16}));
                item->setIcon(0, icon->second);
            }
            item->setData(0, Qt::UserRole, qlonglong(row.data));
            item->setData(0, Qt::UserRole + 1, row.icon);
            items << item;
        }
        list->addTopLevelItems(items);
    }
    // A selection outside the rows clears the selection.
    if (s.selection >= 0 && s.selection < list->topLevelItemCount())
        list->setCurrentItem(list->topLevelItem(s.selection));
    else
        list->clearSelection();
    QHeaderView* header = list->header();
    header->setSortIndicatorShown(s.sort_column >= 0);
    // The heading's triangle points up for ascending, down for descending; Qt's header draws
    // the opposite for its orders, so they are swapped here.
    if (s.sort_column >= 0)
        header->setSortIndicator(s.sort_column, s.sort_ascending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

int windows_virtual_key(int qt_key)
{
    // The navigation keys have different codes in Qt and Windows, so they are mapped by table.
    static const std::pair<int, int> keys[] = {{Qt::Key_End, VK_END},     {Qt::Key_Home, VK_HOME},
                                               {Qt::Key_Left, VK_LEFT},   {Qt::Key_Up, VK_UP},
                                               {Qt::Key_Right, VK_RIGHT}, {Qt::Key_Down, VK_DOWN}};
    for (const auto& [qt, windows_key] : keys)
        if (qt_key == qt)
            return windows_key;
    // Letters, digits and the space bar have the same codes in both; a punctuation key's Qt code
    // is its character, which as a Windows key would be another key ('#' is End).
    const bool same = qt_key == Qt::Key_Space || (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) ||
                      (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z);
    return same ? qt_key : 0;
}

bool QtDialogWindow::eventFilter(QObject* watched, QEvent* event)
{
    auto* w = qobject_cast<QWidget*>(watched);
    // toInt gives 0 for a name that is not a number, so only widgets named with a control id are
    // handled.
    const ControlId id = w ? w->objectName().toInt() : 0;
    if (id != 0 && model_.events) {
        // Double-clicks count only on list views. Every widget handled here reports left-button
        // releases and key presses and releases. A key the model takes is not passed on to the
        // widget.
        if (event->type() == QEvent::MouseButtonDblClick && model_.kind(id) == Kind::list_view) {
            model_.user_double_clicks(id);
        } else if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            model_.user_releases_mouse(id);
        } else if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (model_.user_presses_key(id, windows_virtual_key(key->key()),
                                        key->modifiers() & Qt::AltModifier))
                return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void QtDialogWindow::closeEvent(QCloseEvent* event)
{
    // Closing the window is the Cancel command, as in a Windows dialog.
    event->ignore();
    // ignore keeps Qt from hiding the window; reject decides what happens next.
    reject();
}

void QtDialogWindow::reject()
{
    // With a dialog attached, Cancel becomes an IDCANCEL command and the dialog decides whether to
    // close. Without one, the window closes as a plain QDialog.
    if (model_.events)
        model_.events->command(IDCANCEL, BN_CLICKED);
    else
        QDialog::reject();
}

}  // namespace ui

namespace ui {

void use_dialog_fonts()
{
    // Each of these Windows dialog faces is replaced by Liberation Sans, or by DejaVu Sans when
    // that is missing.
    for (const char* face : {"Arial", "MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "Tahoma"})
        QFont::insertSubstitutions(face, {"Liberation Sans", "DejaVu Sans"});
}

}  // namespace ui
