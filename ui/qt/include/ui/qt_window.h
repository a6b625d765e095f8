// A dialog's window in Qt: one widget per control of the layout, placed by dialog units of the
// dialog's own font. The controls' state lives in a MemoryView that the dialog class changes and
// the widgets follow; what the user does goes into that state and on to the dialog class.
#pragma once

#include "ui/dialog.h"
#include "ui/layout.h"
#include "ui/memory_view.h"

#include <QDialog>
#include <QTimer>

#include <map>

namespace ui {

class Artwork;

class QtDialogWindow : public QDialog {
public:
    // Builds the window for `layout`. `artwork` gives the pictures; it must outlive the window.
    QtDialogWindow(const DialogLayout& layout, const Artwork& artwork, QWidget* parent = nullptr);
    ~QtDialogWindow() override;

    MemoryView& model() { return model_; }
    // The widget of a control, or null.
    QWidget* widget(ControlId id) const;
    BaseUnits base_units() const { return base_; }

    // Hands the user's events to `dialog` (or to nobody).
    void attach(Dialog* dialog);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QWidget* make(const ControlLayout& control);
    void follow(ControlId id);
    void follow_all();
    void follow_list(QWidget* w, const ControlState& s);
    void follow_timer(int timer_id, int ms);

    const DialogLayout& layout_;
    const Artwork& artwork_;
    MemoryView model_;
    BaseUnits base_;
    std::map<ControlId, QWidget*> widgets_;
    std::map<int, QTimer*> timers_;  // the window's timers, by number
    bool syncing_ = false;  // set while the widgets follow the model, so no user event is made
};

// Dialog base units of a font: the average width of the Latin letters and the line height.
BaseUnits base_units_of(const QFont& font);

// The Windows virtual key of a Qt key code, for the dialogs' key handling; 0 for a key the
// dialogs have no code for (punctuation among them).
int windows_virtual_key(int qt_key);

}  // namespace ui

namespace ui {

// Starts the Qt side of a program with windows: the dialog fonts the layouts name are mapped to
// metric-compatible fonts of this system.
void use_dialog_fonts();

}  // namespace ui
