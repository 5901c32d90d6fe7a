#pragma once
// Every message box of the program goes through messageBox(), so that the
// texts, captions, icons and buttons are decided in one place and tests can
// answer the boxes instead of blocking on them.

#include <QString>

#include <functional>

#include "resources/string_table.h"

class QWidget;

namespace mvx {

// Style flags, as the message boxes of the period took them.
enum : unsigned {
    kMbOk = 0x00,
    kMbYesNo = 0x04,
    kMbIconStop = 0x10,
    kMbIconExclamation = 0x30,
};

// Answers.
enum : int {
    kIdOk = 1,
    kIdCancel = 2,
    kIdYes = 6,
    kIdNo = 7,
};

struct MessageBoxRequest {
    QWidget* owner = nullptr; // null: no owner
    QString text;
    QString caption; // empty: no caption of its own
    unsigned flags = kMbOk;
};

// Shows the box modally and returns the button chosen (kIdOk, kIdYes, kIdNo).
int messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned flags);
// The same with a text of the string table, loaded just before it is shown.
int messageBox(QWidget* owner, StringId text, const QString& caption, unsigned flags);

// A text of the string table as the windows show it.
QString tableString(StringId id);

// While a hook is installed it answers every box in place of the user and
// nothing is shown. Returns the hook it replaces; an empty hook shows boxes
// again.
using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;
MessageBoxHook setMessageBoxHook(MessageBoxHook hook);

} // namespace mvx
