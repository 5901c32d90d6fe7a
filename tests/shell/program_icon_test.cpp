// The program's icon at the sizes desktops take: pixel art that stays sharp
// at its grids' own sizes and their whole multiples, and its SVG.

#include <QColor>
#include <QImage>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include "resources/pictures.h"
#include "resources/program_icon.h"
#include "resources/vga_colours.h"
#include "tests/shell/qt_test_app.h"

namespace mvx {
namespace {

bool isVgaOrClear(QRgb p) {
    if (qAlpha(p) == 0) return true;
    if (qAlpha(p) != 255) return false;
    for (const QColor* c :
         {&vga::black, &vga::navy, &vga::green, &vga::teal, &vga::maroon, &vga::olive, &vga::silver,
          &vga::gray, &vga::blue, &vga::lime, &vga::aqua, &vga::red, &vga::yellow, &vga::white}) {
        if (c->rgb() == (p | 0xFF000000u)) return true;
    }
    return false;
}

// The share of pixels that are a blend rather than one of the 16 colours
// or clear.
double blendedShare(const QImage& image) {
    const QImage im = image.convertToFormat(QImage::Format_ARGB32);
    int blended = 0;
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x) blended += !isVgaOrClear(im.pixel(x, y));
    return double(blended) / (im.width() * im.height());
}

TEST(ProgramIcon, EverySizeIsDrawnSharp) {
    for (int size : kProgramIconSizes) {
        SCOPED_TRACE(size);
        const QImage im = drawProgramIcon(size).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(im.size(), QSize(size, size));
        // The stand is narrower than the cabinet.
        EXPECT_EQ(qAlpha(im.pixel(0, size - 1)), 0);
        EXPECT_EQ(qAlpha(im.pixel(size - 1, size - 1)), 0);
        EXPECT_EQ(qAlpha(im.pixel(size / 2, size / 3)), 255);
        // At a grid's own size every pixel is one of the 16 colours; larger
        // ones smooth the stroke's edges only, never the boxes.
        if (size <= 32)
            EXPECT_EQ(blendedShare(im), 0.0);
        else
            EXPECT_LT(blendedShare(im), 0.03);
    }
    // 22 is the 24 grid without its empty border.
    EXPECT_EQ(drawProgramIcon(22), drawProgramIcon(24).copy(1, 1, 22, 22));
    // A size of no grid is still drawn whole.
    EXPECT_EQ(drawProgramIcon(40).size(), QSize(40, 40));
    EXPECT_TRUE(drawProgramIcon(0).isNull());
    // The window icon carries every size.
    EXPECT_EQ(programIcon().availableSizes().size(), std::size(kProgramIconSizes));
}

TEST(ProgramIcon, TheSvgIsWellFormedAndCoversTheGrid) {
    const std::string svg = programIconSvg();
    QXmlStreamReader xml(QByteArray::fromStdString(svg));
    int rects = 0, polygons = 0;
    QString viewBox;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("svg"))
            viewBox = xml.attributes().value(QLatin1String("viewBox")).toString();
        rects += xml.name() == QLatin1String("rect");
        polygons += xml.name() == QLatin1String("polygon");
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(viewBox, "0 0 32 32");
    EXPECT_GT(rects, 10);
    EXPECT_EQ(polygons, 1);
}

} // namespace
} // namespace mvx
