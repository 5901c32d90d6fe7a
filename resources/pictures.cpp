#include "resources/pictures.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace mvx {

namespace {

// The 16 colours of a VGA display; the pictures use nothing else.
namespace vga {
const QColor black(0, 0, 0);
const QColor navy(0, 0, 128);
const QColor green(0, 128, 0);
const QColor teal(0, 128, 128);
const QColor maroon(128, 0, 0);
const QColor olive(128, 128, 0);
const QColor silver(192, 192, 192);
const QColor gray(128, 128, 128);
const QColor blue(0, 0, 255);
const QColor lime(0, 255, 0);
const QColor aqua(0, 255, 255);
const QColor red(255, 0, 0);
const QColor yellow(255, 255, 0);
const QColor white(255, 255, 255);
} // namespace vga

enum class Glyph { Comm, Phone, Select, Zoom };

// The raised or pressed 3D face of a button, as the period's controls drew
// it: a black outline, a two-pixel bevel lit from the top left.
void drawButtonFace(QPainter& p, const QRect& r, bool pressed) {
    p.fillRect(r, vga::silver);
    p.setPen(vga::black);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    const QRect in = r.adjusted(1, 1, -2, -2);
    const QColor light = pressed ? vga::gray : vga::white;
    const QColor shade = pressed ? vga::silver : vga::gray;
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

void drawComm(QPainter& p) {
    // A nine-pin connector with its cable.
    QPainterPath shell;
    shell.moveTo(2, 4);
    shell.lineTo(20, 4);
    shell.lineTo(17, 13);
    shell.lineTo(5, 13);
    shell.closeSubpath();
    p.setPen(QPen(vga::black, 1));
    p.setBrush(vga::gray);
    p.drawPath(shell);
    p.setPen(Qt::NoPen);
    p.setBrush(vga::yellow);
    for (int i = 0; i < 5; ++i) p.drawRect(4 + i * 3, 6, 1, 1);
    for (int i = 0; i < 4; ++i) p.drawRect(6 + i * 3, 10, 1, 1);
    p.setPen(QPen(vga::navy, 2));
    p.setBrush(Qt::NoBrush);
    p.drawLine(11, 13, 11, 17);
    p.drawArc(11, 11, 10, 10, 180 * 16, 90 * 16);
}

void drawPhone(QPainter& p) {
    // A handset lying in its cradle: the line is down.
    p.setPen(QPen(vga::black, 1));
    p.setBrush(vga::maroon);
    p.drawRoundedRect(2, 10, 20, 9, 2, 2);
    p.setBrush(vga::silver);
    p.drawRect(8, 12, 8, 5);
    p.setBrush(vga::black);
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
    p.setPen(vga::black);
    p.setBrush(vga::white);
    p.drawRect(2, 2, 18, 16);
    p.fillRect(3, 3, 17, 3, vga::navy);
    for (int i = 0; i < 3; ++i) p.fillRect(5, 8 + i * 3, 12, 1, vga::gray);
    p.fillRect(4, 10, 15, 3, vga::teal);
    QPainterPath arrow;
    arrow.moveTo(14, 9);
    arrow.lineTo(14, 20);
    arrow.lineTo(17, 17);
    arrow.lineTo(19, 21);
    arrow.lineTo(21, 20);
    arrow.lineTo(19, 16);
    arrow.lineTo(23, 16);
    arrow.closeSubpath();
    p.setBrush(vga::white);
    p.drawPath(arrow);
}

void drawZoom(QPainter& p) {
    // A magnifying glass.
    p.setPen(QPen(vga::olive, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(15, 14, 21, 20);
    p.setPen(QPen(vga::black, 2));
    p.setBrush(vga::aqua);
    p.drawEllipse(2, 1, 14, 14);
    p.setPen(QPen(vga::white, 1));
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
    p.setPen(vga::black);
    p.drawText(QRect(31 + shift, 4 + shift, 30, 24), Qt::AlignCenter, QString::fromLatin1(label));
    p.end();
    return QPixmap::fromImage(image);
}

QPixmap drawProgramIcon(int size) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // A terminal: a silver cabinet on a stand, a navy screen with a prompt
    // and the signal it receives.
    p.setPen(vga::black);
    p.setBrush(vga::silver);
    p.drawRect(2, 2, 27, 21);
    p.fillRect(10, 24, 12, 3, vga::gray);
    p.setBrush(vga::silver);
    p.drawRect(6, 27, 20, 3);
    p.fillRect(5, 5, 22, 15, vga::navy);
    p.setPen(vga::white);
    p.drawLine(3, 3, 28, 3);
    p.drawLine(3, 3, 3, 22);
    p.fillRect(7, 7, 2, 2, vga::lime);
    p.fillRect(10, 7, 2, 2, vga::lime);
    p.fillRect(13, 7, 2, 2, vga::lime);
    p.fillRect(7, 11, 9, 2, vga::aqua);
    p.fillRect(7, 15, 3, 2, vga::lime);
    p.fillRect(11, 15, 2, 3, vga::white);
    // The lightning stroke of the line.
    QPainterPath bolt;
    bolt.moveTo(24, 6);
    bolt.lineTo(19, 13);
    bolt.lineTo(22, 13);
    bolt.lineTo(18, 19);
    bolt.lineTo(25, 11);
    bolt.lineTo(22, 11);
    bolt.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(vga::yellow);
    p.drawPath(bolt);
    // The power light on the cabinet, below the screen.
    p.fillRect(24, 21, 2, 1, vga::red);
    p.end();
    // Scaled without smoothing, so that larger copies keep the pixel look.
    return QPixmap::fromImage(
        image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

} // namespace

QPixmap loadPicture(std::string_view name) {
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
    return drawProgramIcon(size);
}

QIcon programIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64}) icon.addPixmap(loadIconPicture("morvwin", size));
    return icon;
}

} // namespace mvx
