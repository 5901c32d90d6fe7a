#include "comm/window/dial_dialog.h"

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <ctime>

#include "comm/window/dialog_parts.h"

namespace mvx {

DialDialog::DialDialog(PORT& port, std::string phone, int32_t baudRate, DialDialogHooks hooks,
                       QWidget* owner, int tickMs, int replyWaitMs)
    : QDialog(owner), hooks_(std::move(hooks)),
      dialer_(port, *this, std::move(phone), baudRate, replyWaitMs), tickMs_(tickMs) {
    setObjectName(QStringLiteral("DIAL"));
    setWindowTitle(QStringLiteral("Dial"));

    auto* stats = new QGroupBox(QStringLiteral("Call Statistics"), this);
    auto* form = new QFormLayout(stats);
    for (auto [id, label] : {std::pair{kDialFieldPass, "Pass:"},
                             {kDialFieldStart, "Start of this call:"},
                             {kDialFieldTimeLeft, "Time remaining:"},
                             {kDialFieldMessage, "Last message:"},
                             {kDialFieldPhone, "Phone:"}}) {
        auto* value = withId(new QLabel(stats), id);
        value->setTextFormat(Qt::PlainText);
        value->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        value->setMinimumWidth(
            value->fontMetrics().horizontalAdvance(QString(30, QLatin1Char('0'))));
        form->addRow(QString::fromLatin1(label), value);
    }

    auto* cancel = withId(new QPushButton(QStringLiteral("Cancel"), this), 2);
    connect(cancel, &QPushButton::clicked, this, &DialDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->addWidget(stats);
    column->addLayout(buttons);

    for (size_t i = 0; i < timers_.size(); ++i) {
        timers_[i].setInterval(tickMs_);
        connect(&timers_[i], &QTimer::timeout, this, [this, i] { onTimer(i); });
    }
}

DialDialog::~DialDialog() = default;

int DialDialog::exec() {
    dialer_.open(std::time(nullptr));
    timers_[0].start();
    return QDialog::exec();
}

void DialDialog::onTimer(size_t which) {
    // A tick inside another's wait only counts down; any other may wait.
    if (!dialer_.reading()) {
        timers_[which].stop();
        timers_[1 - which].start();
    }
    dialer_.tick();
}

bool DialDialog::ticking() const {
    return timers_[0].isActive() || timers_[1].isActive();
}

QLabel* DialDialog::field(int id) const {
    return findChild<QLabel*>(QStringLiteral("id%1").arg(id));
}

void DialDialog::reject() {
    dialer_.cancel();
}

void DialDialog::setField(int id, const std::string& text) {
    if (QLabel* f = field(id)) f->setText(fromBytes(text));
}

void DialDialog::setStatusText(const std::string& text) {
    if (hooks_.statusText) hooks_.statusText(text);
}

void DialDialog::beep() {
    QApplication::beep();
}

void DialDialog::stopTimer() {
    for (QTimer& t : timers_) t.stop();
}

void DialDialog::endDialog(int result) {
    done(result);
}

void DialDialog::putAnsi(uint8_t b) {
    if (hooks_.putAnsi) hooks_.putAnsi(b);
}

void DialDialog::postCommand(int command) {
    if (hooks_.postCommand) hooks_.postCommand(command);
}

} // namespace mvx
