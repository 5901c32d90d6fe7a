/*
 * Draws a single line of text inside a frame, with one elision routine deciding both what is
 * painted and whether a tool tip is set.
 */
#include "transfer/window/elided_field.h"

#include <QPainter>

namespace mvx {

ElidedField::ElidedField(QWidget* parent, Qt::Alignment alignment)
    : QFrame(parent), alignment_(alignment) {}

void ElidedField::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setToolTip(shownText() == text_ ? QString() : text_);
    update();
}

QString ElidedField::shownText() const {
    // The 4 matches the 2 pixels paintEvent trims from each side: 100 wide leaves 96 for text.
    return fontMetrics().elidedText(text_, mode_, contentsRect().width() - 4);
}

void ElidedField::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(contentsRect().adjusted(2, 0, -2, 0),
               static_cast<int>(alignment_ | Qt::AlignVCenter), shownText());
}

} // namespace mvx
