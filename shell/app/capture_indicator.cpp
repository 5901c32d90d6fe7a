#include "shell/app/capture_indicator.h"

#include <QEvent>

#include "terminal/window/terminal_window.h"

namespace mvx {

CaptureIndicator::CaptureIndicator(QLabel* field, TerminalWindow& terminal)
    : QLabel(QStringLiteral("CAPTURE"), field) {
    setObjectName(QStringLiteral("captureIndicator"));
    setAlignment(Qt::AlignCenter);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(192, 0, 0));
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    QFont f = font();
    f.setBold(true);
    setFont(f);
    field->installEventFilter(this);
    connect(&terminal, &TerminalWindow::captureChanged, this, &CaptureIndicator::onCaptureChanged);
    onCaptureChanged(terminal.capturePath());
}

void CaptureIndicator::onCaptureChanged(const QString& path) {
    setToolTip(path.isEmpty() ? QString() : QStringLiteral("Capturing to %1").arg(path));
    setVisible(!path.isEmpty());
    place();
}

bool CaptureIndicator::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) place();
    return false;
}

void CaptureIndicator::place() {
    const QWidget* field = parentWidget();
    const int w = sizeHint().width() + 8;
    const int h = std::max(0, field->height() - 6);
    setGeometry(std::max(0, field->width() - w - 3), 3, w, h);
}

} // namespace mvx
