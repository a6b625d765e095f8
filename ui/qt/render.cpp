/*
 * Renders a widget to a PNG file and judges whether an image holds more than one colour. A
 * captioned top-level window is drawn under a title bar with a one-pixel border. prepare_render
 * readies the process beforehand: it picks the offscreen platform when no display is set, makes
 * the output folder and loads the dialog fonts. Each function that can fail returns an error
 * message; an empty string means success.
 */
#include "ui/render.h"

#include "ui/qt_window.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cstdlib>
#include <system_error>

namespace ui {

std::string render_png(QWidget& widget, const std::filesystem::path& file)
{
    widget.ensurePolished();
    QPixmap picture = widget.grab();
    if (picture.isNull())
        return "the window has no size";
    // A top-level window with a caption gets a plain title bar, as a reader expects to see it.
    if (widget.isWindow() && !widget.windowTitle().isEmpty()) {
        // With a font height of 14 the bar is 24 pixels, so a 300×200 grab becomes a 302×225
        // frame: one pixel of border left, right and below.
        const int bar = widget.fontMetrics().height() + 10;
        QPixmap framed(picture.width() + 2, picture.height() + bar + 1);
        framed.fill(QColor(0x33, 0x00, 0x66));
        QPainter p(&framed);
        p.drawPixmap(1, bar, picture);
        p.setPen(Qt::white);
        QFont bold = widget.font();
        bold.setBold(true);
        p.setFont(bold);
        p.drawText(QRect(8, 0, framed.width() - 16, bar), Qt::AlignVCenter | Qt::AlignLeft,
                   widget.windowTitle());
        p.end();
        picture = framed;
    }
    if (!picture.save(QString::fromStdString(file.string()), "PNG"))
        return "cannot write " + file.string();
    return {};
}

bool has_content(const QImage& image)
{
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

std::string prepare_render(const std::filesystem::path& folder)
{
    // Overwrite flag 0 keeps a platform the caller already chose; Qt reads this variable only when
    // the application object is built.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return "cannot make " + folder.string() + ": " + ec.message();
    use_dialog_fonts();
    return {};
}

}  // namespace ui
