#include "resources/program_icon.h"

#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <vector>

#include "resources/vga_colours.h"

namespace mvx {

namespace {

// One grid of the icon: filled boxes painted in order, each over the ones
// before it, and the stroke of the line on top. Boxes lie on whole pixels,
// so a whole scale keeps them sharp. The stroke is drawn pixel by pixel
// for the grid's own size and as a smooth polygon for the larger sizes.
struct Box {
    int x, y, w, h;
    const QColor* colour;
};

// One row of the stroke's pixels: x0 to x1 of row y.
struct Run {
    int y, x0, x1;
};

struct Art {
    int grid;
    std::vector<Box> boxes;
    std::vector<Run> strokePixels;
    std::vector<QPointF> stroke; // none: the pixels at every scale
};

using namespace vga;

const Art& art16() {
    static const Art a{16,
                       {
                           {1, 1, 14, 11, &black}, // the cabinet
                           {2, 2, 12, 9, &silver},
                           {2, 2, 11, 1, &white},
                           {2, 2, 1, 8, &white},
                           {3, 3, 10, 6, &navy}, // the screen
                           {4, 4, 1, 1, &lime},  // a line of text
                           {6, 4, 1, 1, &lime},
                           {4, 6, 3, 1, &aqua},
                           {12, 9, 1, 1, &red},  // the power light
                           {6, 12, 4, 1, &gray}, // the stand
                           {3, 13, 10, 2, &black},
                           {4, 13, 8, 1, &silver},
                       },
                       {{3, 10, 11}, {4, 9, 10}, {5, 8, 11}, {6, 9, 10}, {7, 8, 9}, {8, 8, 8}},
                       {}};
    return a;
}

// Drawn inside a 1-pixel empty border, so that it is the 22 icon too.
const Art& art24() {
    static const Art a{
        24,
        {
            {1, 1, 22, 16, &black}, // the cabinet
            {2, 2, 20, 14, &silver},
            {2, 2, 20, 1, &white},
            {2, 2, 1, 14, &white},
            {21, 3, 1, 13, &gray},
            {3, 15, 19, 1, &gray},
            {4, 4, 16, 10, &navy}, // the screen
            {6, 6, 1, 1, &lime},   // a line of text
            {8, 6, 1, 1, &lime},
            {10, 6, 1, 1, &lime},
            {6, 8, 6, 1, &aqua},
            {6, 11, 2, 1, &lime}, // the prompt
            {9, 10, 1, 2, &white},
            {17, 14, 2, 1, &red}, // the power light
            {8, 17, 8, 2, &gray}, // the stand
            {5, 19, 14, 3, &black},
            {6, 20, 12, 1, &silver},
        },
        {{5, 17, 18},
         {6, 16, 17},
         {7, 15, 16},
         {8, 14, 18},
         {9, 16, 17},
         {10, 15, 16},
         {11, 14, 15},
         {12, 14, 14}},
        {{15.5, 4.5}, {19, 4.5}, {17, 8}, {19, 8}, {13.5, 13.5}, {15.5, 9.5}, {13.5, 9.5}}};
    return a;
}

const Art& art32() {
    static const Art a{
        32,
        {
            {2, 2, 28, 22, &black}, // the cabinet
            {3, 3, 26, 20, &silver},
            {3, 3, 26, 1, &white},
            {3, 3, 1, 20, &white},
            {28, 4, 1, 19, &gray},
            {4, 22, 25, 1, &gray},
            {5, 5, 22, 15, &navy}, // the screen
            {7, 7, 2, 2, &lime},   // a line of text
            {10, 7, 2, 2, &lime},
            {13, 7, 2, 2, &lime},
            {7, 11, 9, 2, &aqua},
            {7, 15, 3, 2, &lime}, // the prompt
            {11, 15, 2, 3, &white},
            {24, 21, 2, 1, &red},   // the power light
            {10, 24, 12, 3, &gray}, // the stand
            {6, 27, 20, 4, &black},
            {7, 28, 18, 2, &silver},
        },
        {{6, 23, 25},
         {7, 22, 24},
         {8, 21, 23},
         {9, 20, 22},
         {10, 19, 25},
         {11, 22, 24},
         {12, 21, 23},
         {13, 20, 22},
         {14, 19, 21},
         {15, 18, 20},
         {16, 18, 19},
         {17, 18, 18}},
        {{21, 6}, {25.5, 6}, {22.5, 11}, {25.5, 11}, {18, 19}, {20.5, 13}, {18, 13}}};
    return a;
}

// Paints art scaled by scale, its grid's (dx, dy) at the image's origin.
QImage paint(const Art& art, int size, double scale, double dx, double dy) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(scale, scale);
    p.translate(-dx, -dy);
    p.setPen(Qt::NoPen);
    for (const Box& b : art.boxes) p.fillRect(QRectF(b.x, b.y, b.w, b.h), *b.colour);
    if (scale > 1 && !art.stroke.empty()) {
        p.setBrush(yellow);
        p.drawPolygon(art.stroke.data(), static_cast<int>(art.stroke.size()));
    } else {
        for (const Run& r : art.strokePixels)
            p.fillRect(QRectF(r.x0, r.y, r.x1 - r.x0 + 1, 1), yellow);
    }
    p.end();
    return image;
}

} // namespace

QImage drawProgramIcon(int size) {
    if (size <= 0) return {};
    for (const Art* art : {&art32(), &art24(), &art16()}) {
        if (size % art->grid == 0) return paint(*art, size, size / art->grid, 0, 0);
    }
    if (size == 22) return paint(art24(), size, 1, 1, 1);
    return paint(art32(), size, size / 32.0, 0, 0);
}

std::string programIconSvg() {
    const Art& art = art32();
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
                      "viewBox=\"0 0 32 32\">\n"
                      "  <title>morvalix</title>\n";
    char line[160];
    for (const Box& b : art.boxes) {
        std::snprintf(line, sizeof line,
                      "  <rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n", b.x,
                      b.y, b.w, b.h, b.colour->name().toLatin1().constData());
        svg += line;
    }
    svg += "  <polygon fill=\"" + yellow.name().toStdString() + "\" points=\"";
    for (size_t i = 0; i < art.stroke.size(); ++i) {
        std::snprintf(line, sizeof line, "%s%g,%g", i ? " " : "", art.stroke[i].x(),
                      art.stroke[i].y());
        svg += line;
    }
    svg += "\"/>\n</svg>\n";
    return svg;
}

} // namespace mvx
