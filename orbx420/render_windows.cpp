#include "render_windows.h"

#include "render_settings_about.h"

#include "gallery.h"
#include "orbx420/language.h"
#include "orbx420/my_sheet.h"
#include "ui/artwork.h"
#include "ui/qt_host.h"
#include "ui/qt_window.h"
#include "ui/render.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace orbx420 {

namespace fs = std::filesystem;

namespace {

// Writes the dialog's window as it looks after its initialisation (and `fill`).
template <typename Fill>
bool render_dialog(ui::Dialog& dialog, const ui::Artwork& art, const fs::path& file, Fill&& fill)
{
    ui::QtDialogWindow window(dialog.layout(), art);
    window.attach(&dialog);
    dialog.created(window.model());
    fill();
    const std::string error = ui::render_png(window, file);
    dialog.destroyed();
    if (!error.empty()) {
        std::fprintf(stderr, "orbx420: %s\n", error.c_str());
        return false;
    }
    std::printf("%s\n", file.c_str());
    return true;
}

// The three tray states at the sizes a tray shows them, on a light and a dark panel.
bool render_tray(const ui::Artwork& art, const fs::path& file)
{
    const int states[] = {166, 174, 167};
    QPixmap strip(3 * (16 + 22 + 32 + 24) + 8, 2 * 40);
    strip.fill(QColor(240, 240, 240));
    QPainter p(&strip);
    p.fillRect(0, 40, strip.width(), 40, QColor(40, 40, 48));
    int x = 8;
    for (int state : states) {
        for (int side : {16, 22, 32}) {
            p.drawPixmap(x, 20 - side / 2, art.pixmap(state, {side, side}));
            p.drawPixmap(x, 60 - side / 2, art.pixmap(state, {side, side}));
            x += side + 4;
        }
        x += 12;
    }
    p.end();
    if (!strip.save(QString::fromStdString(file.string()), "PNG")) {
        std::fprintf(stderr, "orbx420: cannot write %s\n", file.c_str());
        return false;
    }
    std::printf("%s\n", file.c_str());
    return true;
}

}  // namespace

int render_windows(const char* program, const char* folder)
{
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path out = folder;
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) {
        std::fprintf(stderr, "orbx420: cannot make %s: %s\n", folder, ec.message().c_str());
        return 1;
    }
    ui::use_dialog_fonts();
    int argc = 1;
    char* argv[] = {const_cast<char*>(program), nullptr};
    QApplication app(argc, argv);
    const ui::Artwork art("orbx420");
    const Language language = Language::for_program();

    bool ok = true;
    ui::Dialog gallery(gallery_layout());
    ok &= render_dialog(gallery, art, out / "controls.png", [&] { fill_gallery(gallery); });
    CModeless wait_box;
    ok &= render_dialog(wait_box, art, out / "wait-box.png", [] {});
    CancelConfirm question(language);
    ok &= render_dialog(question, art, out / "save-changes.png", [] {});
    ok &= render_tray(art, out / "tray-states.png");
    ok &= render_settings_about(art, language, out);
    return ok ? 0 : 1;
}

}  // namespace orbx420
