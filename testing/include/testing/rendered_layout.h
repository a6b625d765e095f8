// A window written to PNG, read against the dialog layout it was drawn from: every control that
// carries a text shows ink inside its rectangle, placed the way the renderer places it (dialog
// units to pixels through the dialog font's base units). For Qt-linked tests only.
#pragma once

#include "ui/layout.h"
#include "ui/qt_window.h"

#include <QFont>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orbx_testing {

// Pixels of the area that stand well apart from its most common colour: text on a plain
// background, light grey text included, not the faint shading of a button face.
inline int ink_in(const QImage& image, QRect area)
{
    area = area.intersected(image.rect());
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    if (counts.empty())
        return 0;
    QRgb background = counts.begin()->first;
    for (const auto& [colour, count] : counts)
        if (count > counts[background])
            background = colour;
    int ink = 0;
    for (const auto& [colour, count] : counts) {
        const int distance = std::abs(qRed(colour) - qRed(background)) +
                             std::abs(qGreen(colour) - qGreen(background)) +
                             std::abs(qBlue(colour) - qBlue(background));
        if (distance >= 60)
            ink += count;
    }
    return ink;
}

// Where a control's text goes inside its rectangle: clear of a push button's frame and of the
// box or circle in front of a check box's or radio button's text.
inline QRect text_area(const ui::ControlLayout& c, const ui::Rect& r)
{
    const QRect whole(r.x, r.y, r.width, r.height);
    switch (c.kind) {
    case ui::Kind::button:
        return whole.adjusted(4, 4, -4, -4);
    case ui::Kind::check_box:
    case ui::Kind::radio:
        return whole.adjusted(20, 0, 0, 0);
    default:
        return whole;
    }
}

// Where the controls' texts come from: the layout's keys and texts, or the page itself (a layout
// without keys, whose page looks every text up when it opens).
enum class Texts { from_layout, from_page };

inline bool shows_text(const ui::ControlLayout& c, Texts texts)
{
    if (c.style & ui::hidden)
        return false;
    if (texts == Texts::from_layout && c.key.empty() && c.text.empty())
        return false;
    switch (c.kind) {
    case ui::Kind::label:
    case ui::Kind::button:
    case ui::Kind::check_box:
    case ui::Kind::radio:
    case ui::Kind::group_box:
        return true;
    default:
        return false;
    }
}

// What does not match: a picture of the wrong size, or each labelled control without ink (but for
// the controls a page moves or hides itself when it opens). A
// window with a caption sits in a one-pixel frame under its title bar. Needs a QGuiApplication
// with the renderer's font rules (ui::use_dialog_fonts()).
inline std::vector<std::string> unlabelled_controls(const QImage& image, const ui::DialogLayout& layout,
                                                    Texts texts = Texts::from_layout,
                                                    const std::vector<ui::ControlId>& placed_elsewhere = {})
{
    std::vector<std::string> faults;
    QFont font(QString::fromUtf8(layout.font.data(), static_cast<int>(layout.font.size())));
    font.setPointSize(layout.font_points);
    const ui::BaseUnits base = ui::base_units_of(font);
    const ui::Rect client = ui::to_pixels({0, 0, layout.width, layout.height}, base);
    int dx = 0, dy = 0;
    if (image.width() == client.width + 2 && image.height() > client.height + 1) {
        dx = 1;
        dy = image.height() - 1 - client.height;
    } else if (image.width() != client.width || image.height() != client.height) {
        std::ostringstream s;
        s << "picture " << image.width() << "x" << image.height() << ", layout " << client.width
          << "x" << client.height;
        faults.push_back(s.str());
        return faults;
    }
    for (const ui::ControlLayout& c : layout.controls) {
        if (!shows_text(c, texts) ||
            std::find(placed_elsewhere.begin(), placed_elsewhere.end(), c.id) != placed_elsewhere.end())
            continue;
        ui::Rect r = ui::to_pixels(c.place, base);
        r.x += dx;
        r.y += dy;
        if (ink_in(image, text_area(c, r)) > 0)
            continue;
        std::ostringstream s;
        s << "control " << c.id << " (" << (c.key.empty() ? c.text : c.key) << ") shows nothing in "
          << r.x << "," << r.y << " " << r.width << "x" << r.height;
        faults.push_back(s.str());
    }
    return faults;
}

}  // namespace orbx_testing
