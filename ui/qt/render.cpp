#include "ui/render.h"

#include <QImage>
#include <QPixmap>

namespace ui {

std::string render_png(QWidget& widget, const std::filesystem::path& file)
{
    widget.ensurePolished();
    const QPixmap picture = widget.grab();
    if (picture.isNull())
        return "the window has no size";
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

}  // namespace ui
