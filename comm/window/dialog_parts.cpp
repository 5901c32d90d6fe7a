#include "comm/window/dialog_parts.h"

#include <QFrame>

namespace mvx {

QWidget* dialogRule(QWidget* parent) {
    auto* rule = withId(new QFrame(parent), 998);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    return rule;
}

} // namespace mvx
