#include "resources/pictures.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "resources/program_icon.h"
#include "resources/vga_colours.h"

namespace mvx {

namespace {

using namespace vga;

enum class Glyph { Comm, Phone, Select, Zoom };

// The raised or pressed 3D face of a button, as the period's controls drew
// it: a black outline, a two-pixel bevel lit from the top left.
void drawButtonFace(QPainter& p, const QRect& r, bool pressed) {
    p.fillRect(r, silver);
    p.setPen(black);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    const QRect in = r.adjusted(1, 1, -2, -2);
    const QColor light = pressed ? gray : white;
    const QColor shade = pressed ? silver : gray;
    for (int i = 0; i < (pressed ? 1 : 2); ++i) {
        const QRect b = in.adjusted(i, i, -i, -i);
        p.setPen(light);
        p.drawLine(b.topLeft(), b.topRight());
        p.drawLine(b.topLeft(), b.bottomLeft());
        p.setPen(shade);
        p.drawLine(b.bottomLeft(), b.bottomRight());
        p.drawLine(b.topRight(), b.bottomRight());
    }
}

// The closed outline through points, in order.
QPainterPath outline(std::initializer_list<QPointF> points) {
    QPainterPath path(*points.begin());
    for (auto it = points.begin() + 1; it != points.end(); ++it) path.lineTo(*it);
    path.closeSubpath();
    return path;
}

void drawComm(QPainter& p) {
    // A nine-pin connector with its cable.
    const QPainterPath shell = outline({{2, 4}, {20, 4}, {17, 13}, {5, 13}});
    p.setPen(QPen(black, 1));
    p.setBrush(gray);
    p.drawPath(shell);
    p.setPen(Qt::NoPen);
    p.setBrush(yellow);
    for (int i = 0; i < 5; ++i) p.drawRect(4 + i * 3, 6, 1, 1);
    for (int i = 0; i < 4; ++i) p.drawRect(6 + i * 3, 10, 1, 1);
    p.setPen(QPen(navy, 2));
    p.setBrush(Qt::NoBrush);
    p.drawLine(11, 13, 11, 17);
    p.drawArc(11, 11, 10, 10, 180 * 16, 90 * 16);
}

void drawPhone(QPainter& p) {
    // A handset lying in its cradle: the line is down.
    p.setPen(QPen(black, 1));
    p.setBrush(maroon);
    p.drawRoundedRect(2, 10, 20, 9, 2, 2);
    p.setBrush(silver);
    p.drawRect(8, 12, 8, 5);
    p.setBrush(black);
    QPainterPath handset;
    handset.moveTo(1, 9);
    handset.cubicTo(4, 1, 20, 1, 23, 9);
    handset.lineTo(19, 10);
    handset.cubicTo(17, 5, 7, 5, 5, 10);
    handset.closeSubpath();
    p.drawPath(handset);
}

void drawSelect(QPainter& p) {
    // A list window with its chosen line, and the pointer that chose it.
    p.setPen(black);
    p.setBrush(white);
    p.drawRect(2, 2, 18, 16);
    p.fillRect(3, 3, 17, 3, navy);
    for (int i = 0; i < 3; ++i) p.fillRect(5, 8 + i * 3, 12, 1, gray);
    p.fillRect(4, 10, 15, 3, teal);
    const QPainterPath arrow =
        outline({{14, 9}, {14, 20}, {17, 17}, {19, 21}, {21, 20}, {19, 16}, {23, 16}});
    p.setBrush(white);
    p.drawPath(arrow);
}

void drawZoom(QPainter& p) {
    // A magnifying glass.
    p.setPen(QPen(olive, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(15, 14, 21, 20);
    p.setPen(QPen(black, 2));
    p.setBrush(aqua);
    p.drawEllipse(2, 1, 14, 14);
    p.setPen(QPen(white, 1));
    p.drawArc(5, 4, 8, 8, 90 * 16, 90 * 16);
}

QPixmap drawToolbarPicture(Glyph glyph, const char* label, bool pressed) {
    QImage image(kToolbarPictureWidth, kToolbarPictureHeight, QImage::Format_RGB32);
    QPainter p(&image);
    drawButtonFace(p, image.rect(), pressed);
    // A pressed button's contents move one pixel down and right.
    const int shift = pressed ? 1 : 0;
    p.save();
    p.translate(5 + shift, 5 + shift);
    p.setRenderHint(QPainter::Antialiasing, false);
    switch (glyph) {
    case Glyph::Comm: drawComm(p); break;
    case Glyph::Phone: drawPhone(p); break;
    case Glyph::Select: drawSelect(p); break;
    case Glyph::Zoom: drawZoom(p); break;
    }
    p.restore();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(9);
    font.setBold(true);
    p.setFont(font);
    p.setPen(black);
    p.drawText(QRect(31 + shift, 4 + shift, 30, 24), Qt::AlignCenter, QString::fromLatin1(label));
    p.end();
    return QPixmap::fromImage(image);
}

// The list windows' pointer mark: a navy arrow pointing right at the
// line's text, lit along its upper edges, on the aqua that is copied as
// transparent.
QPixmap drawListPointer() {
    QImage image(kListPointerWidth, kListPointerHeight, QImage::Format_RGB32);
    image.fill(kListPointerTransparent);
    QPainter p(&image);
    const QPainterPath arrow =
        outline({{5, 5}, {14, 5}, {14, 2}, {21, 6}, {14, 10}, {14, 7}, {5, 7}});
    p.setPen(vga::black);
    p.setBrush(vga::navy);
    p.drawPath(arrow);
    p.setPen(vga::white);
    p.drawLine(6, 6, 13, 6);
    p.drawLine(15, 4, 18, 6);
    return QPixmap::fromImage(image);
}

} // namespace

QPixmap makeButtonFace(int width, int height) {
    QPixmap face(width, height);
    QPainter p(&face);
    drawButtonFace(p, face.rect(), false);
    return face;
}

QPixmap loadPicture(std::string_view name) {
    if (name == "LBoxPtr") return drawListPointer();
    struct Entry {
        Glyph glyph;
        const char* label;
    };
    static constexpr std::array<Entry, 4> kButtons = {{
        {Glyph::Comm, "LINE"},
        {Glyph::Phone, "DIAL"},
        {Glyph::Select, "MENU"},
        {Glyph::Zoom, "ZOOM"},
    }};
    for (size_t i = 0; i < kToolbarPictureNames.size(); ++i) {
        if (kToolbarPictureNames[i] != name) continue;
        const Entry& e = kButtons[i / 2];
        return drawToolbarPicture(e.glyph, e.label, i % 2 == 1);
    }
    return {};
}

QPixmap loadIconPicture(std::string_view name, int size) {
    if (name != "morvwin" || size <= 0) return {};
    return QPixmap::fromImage(drawProgramIcon(size));
}

QIcon programIcon() {
    QIcon icon;
    for (int size : kProgramIconSizes) icon.addPixmap(loadIconPicture("morvwin", size));
    return icon;
}

} // namespace mvx
