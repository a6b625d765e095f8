// Windows as pictures: every window can be written to PNG, offscreen, for review and for the
// README's screenshots.
#pragma once

#include <QWidget>

#include <filesystem>
#include <string>

namespace ui {

// Writes what the widget shows (it need not be on screen) to `file`, under a title bar with its
// caption when it is a window that has one. An empty string on success, else what went wrong.
std::string render_png(QWidget& widget, const std::filesystem::path& file);

// Whether the picture has more than one colour: a blank window is a failed render.
bool has_content(const QImage& image);

// Before the QApplication of a program's --render: offscreen when there is no display, the
// output folder made, the dialog fonts. An empty string when ready, else what went wrong.
std::string prepare_render(const std::filesystem::path& folder);

}  // namespace ui
