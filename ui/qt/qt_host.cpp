/*
 * Runs Dialogs in QtDialogWindows. A modal dialog gets a window on the stack, run with exec. A
 * modeless one gets a heap window kept in open_ under the dialog's address until close. Both
 * follow the same order: attach the dialog, give it the window's model in created, centre the
 * window, show it. At the end the closer is cleared (modal only), destroyed is called and the
 * window is detached.
 */
#include "ui/qt_host.h"

namespace ui {

QtDialogHost::~QtDialogHost()
{
    // Modeless dialogs still open when the host goes are told destroyed; the map then deletes
    // their windows.
    for (auto& [dialog, window] : open_)
        const_cast<Dialog*>(dialog)->destroyed();
}

int QtDialogHost::run_modal(Dialog& dialog)
{
    QtDialogWindow window(dialog.layout(), artwork_, parent_);
    window.attach(&dialog);
    // The closer lets the dialog end the modal loop with its result. It is cleared again before
    // the window goes out of scope.
    dialog.set_closer([&window](int result) { window.done(result); });
    int result = IDCANCEL;
    // created may fail, or may end the dialog during setup. In either case no window is shown, and
    // the result is the dialog's own if it ended, else IDCANCEL.
    if (dialog.created(window.model()) && !dialog.ended()) {
        place(window);
        result = window.exec();
    }
    else if (dialog.ended())
        result = dialog.result();
    dialog.set_closer(nullptr);
    dialog.destroyed();
    window.attach(nullptr);
    // A result the dialog set itself wins over the value exec returned.
    return dialog.ended() ? dialog.result() : result;
}

void QtDialogHost::show_modeless(Dialog& dialog)
{
    auto window = std::make_unique<QtDialogWindow>(dialog.layout(), artwork_, parent_);
    window->attach(&dialog);
    QtDialogWindow& shown = *window;
    open_[&dialog] = std::move(window);
    dialog.created(shown.model());
    place(shown);
    shown.show();
}

void QtDialogHost::place(QWidget& shown) const
{
    // The parent is preferred over centre_on_. A hidden one, such as a window kept only in the
    // tray, leaves the dialog where Qt put it.
    const QWidget* over = parent_ ? parent_ : centre_on_;
    if (over && over->isVisible())
        shown.move(over->geometry().center() - shown.rect().center());
}

void QtDialogHost::close(Dialog& dialog)
{
    const auto it = open_.find(&dialog);
    if (it == open_.end())
        return;
    // The window is detached before destroyed, so no user event reaches the dialog during
    // teardown. Erasing the entry deletes the window.
    it->second->attach(nullptr);
    dialog.destroyed();
    open_.erase(it);
}

QtDialogWindow* QtDialogHost::window_of(const Dialog& dialog) const
{
    const auto it = open_.find(&dialog);
    return it == open_.end() ? nullptr : it->second.get();
}

}  // namespace ui
