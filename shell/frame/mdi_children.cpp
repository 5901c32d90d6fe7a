#include "shell/frame/mdi_children.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include <algorithm>

namespace mvx {

void setChildStyle(QMdiSubWindow* child, uint32_t style) {
    if (!child) return;
    Qt::WindowFlags flags = Qt::SubWindow;
    if ((style & kWsCaption) == kWsCaption) {
        flags |= Qt::WindowTitleHint;
        if (style & kWsSysMenu) flags |= Qt::WindowSystemMenuHint;
        if (style & kWsMinimizeBox) flags |= Qt::WindowMinimizeButtonHint;
        if (style & kWsMaximizeBox) flags |= Qt::WindowMaximizeButtonHint;
    } else {
        flags |= Qt::FramelessWindowHint;
    }
    if (child->windowFlags() == flags) return;
    // A window whose flags change is hidden: show it again as it was.
    const bool shown = child->isVisible();
    child->setWindowFlags(flags);
    if (shown) child->show();
}

void tileHorizontally(QMdiArea* client) {
    if (!client) return;
    // Top of the stack first: the active child takes the top row.
    QList<QMdiSubWindow*> children = client->subWindowList(QMdiArea::StackingOrder);
    std::reverse(children.begin(), children.end());
    QList<QMdiSubWindow*> tiles;
    for (QMdiSubWindow* child : children) {
        if (child->isVisible() && !child->isMinimized()) tiles.append(child);
    }
    if (tiles.isEmpty()) return;
    const QRect area = client->viewport()->rect();
    const int n = static_cast<int>(tiles.size());
    const int height = area.height() / n;
    for (int i = 0; i < n; ++i) {
        QMdiSubWindow* child = tiles[i];
        if (child->isMaximized()) child->showNormal();
        // The last row takes what the division leaves over.
        const int y = area.top() + i * height;
        const int h = i == n - 1 ? area.bottom() + 1 - y : height;
        child->setGeometry(area.left(), y, area.width(), h);
    }
}

} // namespace mvx
