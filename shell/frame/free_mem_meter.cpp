#include "shell/frame/free_mem_meter.h"

#include <QPainter>

namespace mvx {

MeterLook freeMemoryMeterLook(int position) {
    MeterLook look;
    look.text = QColor(255, 255, 255);
    look.background = position > 20 ? QColor(0, 255, 0) : QColor(255, 0, 0);
    look.label = QStringLiteral("Free Mem %1%").arg(position);
    return look;
}

PercentMeter::PercentMeter(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
}

void PercentMeter::setRange(int fullScale) {
    range_ = fullScale > 0 ? fullScale : 1;
    update();
}

void PercentMeter::setPosition(int position) {
    position = std::clamp(position, 0, range_);
    if (position == position_) return;
    position_ = position;
    update();
}

MeterLook PercentMeter::currentLook() const {
    if (lookQuery_) return lookQuery_(position_);
    return {palette().color(QPalette::WindowText), palette().color(QPalette::Highlight),
            QStringLiteral("%1%").arg(position_)};
}

void PercentMeter::paintEvent(QPaintEvent* event) {
    ++paintCount_;
    QFrame::paintEvent(event);
    const MeterLook look = currentLook();
    const QRect inner = contentsRect();
    QPainter p(this);
    p.fillRect(inner, QColor(64, 64, 64));
    const int filled = inner.width() * position_ / range_;
    p.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), look.background);
    // The label reads on both parts of the bar: a dark outline under white.
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0, 0, 0));
    p.drawText(inner.translated(1, 1), Qt::AlignCenter, look.label);
    p.setPen(look.text);
    p.drawText(inner, Qt::AlignCenter, look.label);
}

} // namespace mvx
