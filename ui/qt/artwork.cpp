#include "ui/artwork.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

namespace ui {

// The table lines: number, kind, file, width, height, what it is, program. A line that does not
// read so is skipped: the table is built into the program and tested.
Artwork::Artwork(const std::string& program)
{
    QFile table(":/artwork/resources.tsv");
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&table);
    while (!in.atEnd()) {
        const QStringList f = in.readLine().split('\t');
        if (f.size() < 7 || f[6].toStdString() != program)
            continue;
        bool number_ok = false, width_ok = false, height_ok = false;
        const int number = f[0].toInt(&number_ok);
        const QSize size(f[3].toInt(&width_ok), f[4].toInt(&height_ok));
        if (number_ok && width_ok && height_ok)
            files_[number] = {":/artwork/" + f[2], size};
    }
}

QSize Artwork::natural_size(int resource) const
{
    const auto it = files_.find(resource);
    return it == files_.end() ? QSize() : it->second.size;
}

QPixmap Artwork::pixmap(int resource, QSize size) const
{
    const auto it = files_.find(resource);
    if (it == files_.end())
        return {};
    if (size.isEmpty())
        size = it->second.size;
    QSvgRenderer svg(it->second.file);
    QPixmap out(size);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    return out;
}

QIcon Artwork::icon(int resource) const
{
    QIcon icon;
    for (int side : {16, 22, 32, 48})
        icon.addPixmap(pixmap(resource, {side, side}));
    return icon;
}

}  // namespace ui
