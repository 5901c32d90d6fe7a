#include "shell/frame/message_box.h"

#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace mvx {

namespace {

MessageBoxHook& hookSlot() {
    static MessageBoxHook hook;
    return hook;
}

QMessageBox::Icon iconOf(unsigned flags) {
    switch (flags & 0xF0) {
    case kMbIconStop: return QMessageBox::Critical;
    case kMbIconExclamation: return QMessageBox::Warning;
    default: return QMessageBox::NoIcon;
    }
}

} // namespace

MessageBoxHook setMessageBoxHook(MessageBoxHook hook) {
    return std::exchange(hookSlot(), std::move(hook));
}

int messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned flags) {
    if (const MessageBoxHook& hook = hookSlot()) {
        return hook(MessageBoxRequest{owner, text, caption, flags});
    }
    QMessageBox box(iconOf(flags), caption, text, QMessageBox::NoButton, owner);
    if ((flags & 0x0F) == kMbYesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        // No is also what Escape and the close button answer.
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int answer = box.exec();
    switch (answer) {
    case QMessageBox::Yes: return kIdYes;
    case QMessageBox::No: return kIdNo;
    default: return kIdOk;
    }
}

QString tableString(StringId id) {
    const std::string_view s = loadString(id);
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

int messageBox(QWidget* owner, StringId text, const QString& caption, unsigned flags) {
    return messageBox(owner, tableString(text), caption, flags);
}

} // namespace mvx
