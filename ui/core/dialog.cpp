/*
 * Dialog keeps whether a run has ended and with what result. A host calls created() with a view,
 * which resets that state and runs on_init, and later calls destroyed(). MemoryDialogHost builds a
 * MemoryView from the dialog's layout and routes its events to the dialog. For a modal run it lets
 * the responder act, and a dialog still open afterwards counts as IDCANCEL. Each modeless dialog
 * lives in a heap entry in open_, so its view's address stays fixed until close() or the host's
 * destructor.
 */
#include "ui/dialog.h"

#include "ui/memory_view.h"

#include <algorithm>

namespace ui {

void Dialog::end(int result)
{
    // The state is set before closer_ runs, so a closer that asks the dialog sees it ended.
    ended_ = true;
    result_ = result;
    if (closer_)
        closer_(result);
}

bool Dialog::created(View& view)
{
    // Resetting here lets one Dialog object be run again after an earlier run ended.
    view_ = &view;
    ended_ = false;
    result_ = 0;
    return on_init();
}

void Dialog::destroyed()
{
    // on_destroy runs only while a view is attached, so a second destroyed() call does nothing.
    if (view_)
        on_destroy();
    view_ = nullptr;
}

void Dialog::command(ControlId id, int notification)
{
    // Other notifications from IDOK or IDCANCEL fall through to on_command.
    if (notification == BN_CLICKED && id == IDOK)
        on_ok();
    else if (notification == BN_CLICKED && id == IDCANCEL)
        on_cancel();
    else
        on_command(id, notification);
}

struct MemoryDialogHost::Open {
    Dialog* dialog;
    MemoryView view;
};

MemoryDialogHost::MemoryDialogHost() = default;

MemoryDialogHost::~MemoryDialogHost()
{
    for (const auto& o : open_)
        o->dialog->destroyed();
}

int MemoryDialogHost::run_modal(Dialog& dialog)
{
    // Recorded before creation, so a run whose on_init fails still appears in modal_runs.
    modal_runs_.push_back(dialog.layout().resource);
    MemoryView view(dialog.layout());
    view.events = &dialog;
    // The responder acts only when on_init succeeded and did not already end the dialog; only such
    // runs can be stuck.
    if (dialog.created(view) && !dialog.ended() && responder) {
        responder(dialog, view);
        if (!dialog.ended())
            stuck_modals_.push_back(dialog.layout().resource);
    }
    // Example: a responder that never clicks leaves ended() false, so the run returns IDCANCEL.
    const int result = dialog.ended() ? dialog.result() : IDCANCEL;
    dialog.destroyed();
    return result;
}

void MemoryDialogHost::show_modeless(Dialog& dialog)
{
    // The heap entry keeps the view's address stable while open_ grows, because the dialog holds a
    // pointer to it.
    auto o = std::make_unique<Open>(Open{&dialog, MemoryView(dialog.layout())});
    o->view.events = &dialog;
    Open& opened = *open_.emplace_back(std::move(o));
    dialog.created(opened.view);
}

void MemoryDialogHost::close(Dialog& dialog)
{
    const auto it = std::find_if(open_.begin(), open_.end(),
                                 [&](const auto& o) { return o->dialog == &dialog; });
    if (it == open_.end())
        return;
    // The entry's view must outlive on_destroy, so erasing comes second.
    dialog.destroyed();
    open_.erase(it);
}

std::vector<int> MemoryDialogHost::open_modeless() const
{
    std::vector<int> resources;
    for (const auto& o : open_)
        resources.push_back(o->dialog->layout().resource);
    return resources;
}

MemoryView* MemoryDialogHost::view_of(const Dialog& dialog)
{
    for (const auto& o : open_)
        if (o->dialog == &dialog)
            return &o->view;
    return nullptr;
}

}  // namespace ui
