// The gallery: one dialog with every small control of the configuration window in its states,
// rendered for review with the tray icon states and the two small dialogs.
#pragma once

#include "ui/dialog.h"

namespace orbx420 {

const ui::DialogLayout& gallery_layout();

// Fills the gallery's controls; the window must exist.
void fill_gallery(ui::Dialog& gallery);

}  // namespace orbx420
