#include "shell/frame/toolbar_button.h"

#include <QPainter>

namespace mvx {

ToolbarButton::ToolbarButton(int number, PictureRequest request, QWidget* parent)
    : QAbstractButton(parent), number_(number), request_(std::move(request)) {
    setFixedSize(64, 32);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("toolbarButton%1").arg(number));
}

void ToolbarButton::setPicture(int state, const QPixmap& picture) {
    pictures_[state ? 1 : 0] = picture;
    update();
}

void ToolbarButton::requestPictures() {
    if (!request_) return;
    for (int state = 0; state < 2; ++state) request_(this, number_ << 8 | state, 0);
}

void ToolbarButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPixmap& pic = picture(isDown() ? 1 : 0);
    if (!pic.isNull()) {
        p.drawPixmap(rect(), pic);
    } else {
        p.fillRect(rect(), palette().color(QPalette::Button));
    }
}

} // namespace mvx
