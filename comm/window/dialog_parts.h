#pragma once
// Small pieces the communication dialogs share: controls named by their
// ids, so that tests find them as the window system would.

#include <QString>

#include <string>

class QWidget;

namespace mvx {

// Names w after its control id ("id102").
template <typename W> W* withId(W* w, int id) {
    w->setObjectName(QStringLiteral("id%1").arg(id));
    return w;
}

// The dialogs' bytes are Latin-1 both ways, so a file's bytes survive a
// trip through a field unchanged.
inline QString fromBytes(const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string toBytes(const QString& s) {
    return s.toLatin1().toStdString();
}

// The shaded rule of id 998 that sets the buttons off; it does nothing.
QWidget* dialogRule(QWidget* parent);

} // namespace mvx
