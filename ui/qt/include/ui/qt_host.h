// Dialogs in Qt windows: modal runs in the window's own event loop, modeless windows shown and
// closed; every window of one program shares the program's artwork.
#pragma once

#include "ui/artwork.h"
#include "ui/dialog.h"
#include "ui/qt_window.h"

#include <map>
#include <memory>

namespace ui {

class QtDialogHost : public DialogHost {
public:
    // `parent`: the window the dialogs are centred on (may be null).
    QtDialogHost(const Artwork& artwork, QWidget* parent = nullptr) : artwork_(artwork), parent_(parent) {}
    ~QtDialogHost() override;

    int run_modal(Dialog& dialog) override;
    void show_modeless(Dialog& dialog) override;
    void close(Dialog& dialog) override;

    // The window of an open modeless dialog, or null.
    QtDialogWindow* window_of(const Dialog& dialog) const;

    // Centres the dialogs on `window` while it is shown, without making it their parent (a
    // hidden window in the tray keeps no dialog from showing).
    void centre_on(QWidget* window) { centre_on_ = window; }

private:
    void place(QWidget& shown) const;

    const Artwork& artwork_;
    QWidget* parent_;
    QWidget* centre_on_ = nullptr;
    std::map<const Dialog*, std::unique_ptr<QtDialogWindow>> open_;
};

}  // namespace ui
