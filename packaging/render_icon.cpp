// render_icon: draws an SVG picture as a square PNG of the given size, for the icon theme.
//   render_icon INPUT.svg SIZE OUTPUT.png
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    // Anything but exactly three arguments prints the usage and exits 2, the same code as a bad
    // size. Drawing or writing failures exit 1.
    if (argc != 4) {
        std::fputs("Usage: render_icon INPUT.svg SIZE OUTPUT.png\n", stderr);
        return 2;
    }
    char* end = nullptr;
    const long size = std::strtol(argv[2], &end, 10);
    // strtol must consume the whole argument. For "48px" end stops at 'p', and for "" end stays at
    // the start, so both are refused, as is any size outside 1 to 1024.
    if (end == argv[2] || *end != '\0' || size < 1 || size > 1024) {
        std::fprintf(stderr, "render_icon: size \"%s\" is not a number from 1 to 1024\n", argv[2]);
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "render_icon: %s: not a picture Qt SVG can draw\n", argv[1]);
        return 1;
    }
    QImage image(static_cast<int>(size), static_cast<int>(size), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared to transparent first; whatever the SVG
    // does not cover stays see-through.
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that painting has ended before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
    }
    if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "render_icon: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
