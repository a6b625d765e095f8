// The wizard's dialogs in Qt windows: the common Qt windows plus what the wizard's pages need of
// their widgets (the network list with its band pictures, the first paint of the list, the tips
// of the review, the focus of the profile name field).
#pragma once

#include "ui/artwork.h"
#include "ui/dialog.h"
#include "ui/qt_window.h"

#include <map>
#include <memory>

namespace linkguide {

class QtWizardHost : public ui::DialogHost {
public:
    explicit QtWizardHost(const ui::Artwork& artwork) : artwork_(artwork) {}
    ~QtWizardHost() override;

    int run_modal(ui::Dialog& dialog) override;
    void show_modeless(ui::Dialog& dialog) override;
    void close(ui::Dialog& dialog) override;

    // Makes the window of a dialog with the wizard's extras; for runs and for rendering.
    std::unique_ptr<ui::QtDialogWindow> make_window(ui::Dialog& dialog) const;
    // What the window needs once the dialog is initialised.
    void prepare(ui::Dialog& dialog, ui::QtDialogWindow& window) const;

private:
    const ui::Artwork& artwork_;
    std::map<const ui::Dialog*, std::unique_ptr<ui::QtDialogWindow>> open_;
};

}  // namespace linkguide
