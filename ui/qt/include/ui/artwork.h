// The product's pictures by resource number, drawn as SVG and built into the program.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

#include <map>
#include <string>

namespace ui {

class Artwork {
public:
    // The pictures of one program ("orbx420" or "LinkGuide"): each numbers its own.
    explicit Artwork(const std::string& program);

    bool has(int resource) const { return files_.count(resource) > 0; }
    // The picture drawn at `size` (its own size when empty); a null pixmap for an unknown number.
    QPixmap pixmap(int resource, QSize size = {}) const;
    QIcon icon(int resource) const;
    // The size the layouts show it at.
    QSize natural_size(int resource) const;

private:
    struct Entry {
        QString file;
        QSize size;
    };
    std::map<int, Entry> files_;
};

}  // namespace ui
