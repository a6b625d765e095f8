// The dialog classes' base: a layout, a view once the window exists, the user's events, and
// the end of a modal run with its result. Hosts create the window: a Qt screen, or memory.
#pragma once

#include "ui/layout.h"
#include "ui/view.h"

#include <functional>
#include <memory>
#include <vector>

namespace ui {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class Dialog : public Events {
public:
    explicit Dialog(const DialogLayout& layout) : layout_(layout) {}

    const DialogLayout& layout() const { return layout_; }
    // The window's controls; only while the window exists.
    View& view() { return *view_; }
    bool exists() const { return view_ != nullptr; }

    // EndDialog: a modal run ends with `result`; a modeless box is closed by its host.
    void end(int result);
    bool ended() const { return ended_; }
    int result() const { return result_; }

    // Called by the host: the window was made with the layout's controls; then the window goes.
    bool created(View& view);
    void destroyed();
    // The host's way to close the window of a modal run when the dialog ends.
    void set_closer(std::function<void(int result)> closer) { closer_ = std::move(closer); }

    // Events: IDOK and IDCANCEL clicks end the dialog unless the class says otherwise.
    void command(ControlId id, int notification) override;
    void mouse_up(ControlId id) override { on_mouse_up(id); }
    bool key(ControlId id, int virtual_key, bool alt) override { return on_key(id, virtual_key, alt); }
    void column_click(ControlId id, int column) override { on_column_click(id, column); }
    void timer(int timer_id) override { on_timer(timer_id); }

protected:
    virtual bool on_init() { return true; }
    virtual void on_command(ControlId, int) {}
    virtual void on_ok() { end(IDOK); }
    virtual void on_cancel() { end(IDCANCEL); }
    virtual void on_mouse_up(ControlId) {}
    virtual bool on_key(ControlId, int, bool) { return false; }
    virtual void on_destroy() {}
    virtual void on_column_click(ControlId, int) {}
    virtual void on_timer(int) {}

private:
    const DialogLayout& layout_;
    View* view_ = nullptr;
    bool ended_ = false;
    int result_ = 0;
    std::function<void(int)> closer_;
};

// Where dialogs get their windows.
class DialogHost {
public:
    virtual ~DialogHost() = default;
    // Makes the window, runs it until the dialog ends, destroys it; the dialog's result.
    virtual int run_modal(Dialog& dialog) = 0;
    // Makes and shows the window and returns; close() destroys it.
    virtual void show_modeless(Dialog& dialog) = 0;
    virtual void close(Dialog& dialog) = 0;
};

class MemoryView;

// Windows in memory, for tests. The responder plays the user of a modal dialog: it gets the
// dialog and its view once the dialog is initialised, and acts (clicks, types) until it ends.
// A modal run whose responder leaves the dialog open ends as a closed window does: IDCANCEL.
class MemoryDialogHost : public DialogHost {
public:
    MemoryDialogHost();
    ~MemoryDialogHost() override;

    std::function<void(Dialog&, MemoryView&)> responder;

    int run_modal(Dialog& dialog) override;
    void show_modeless(Dialog& dialog) override;
    void close(Dialog& dialog) override;

    // The view of an open modeless dialog, or null.
    MemoryView* view_of(const Dialog& dialog);
    // The open modeless dialogs, by their resource number, in the order they opened.
    std::vector<int> open_modeless() const;
    // Every dialog run modally so far, by its resource number, in order.
    const std::vector<int>& modal_runs() const { return modal_runs_; }
    // The modal dialogs the responder acted on that did not end: on a screen they would still
    // be open, waiting for a click that does nothing.
    const std::vector<int>& stuck_modals() const { return stuck_modals_; }

private:
    struct Open;
    std::vector<std::unique_ptr<Open>> open_;
    std::vector<int> modal_runs_;
    std::vector<int> stuck_modals_;
};

}  // namespace ui
