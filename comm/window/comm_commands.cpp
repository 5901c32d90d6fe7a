/*
 * Carries out the phone and line commands of a frame window: dialing, hanging up and changing the
 * line parameters. Dialing and line changes run modal dialogs inside the command call, while
 * hanging up only starts a sequence that a timer then steps. The port belongs to the shared shell
 * state and may be null, and the terminal window is optional.
 */
#include "comm/window/comm_commands.h"

#include <QLabel>

#include "comm/kit/virtual_modem.h"
#include "comm/window/communications_dialog.h"
#include "comm/window/dial_dialog.h"
#include "comm/window/dialog_parts.h"
#include "comm/window/phone_dialog.h"
#include "shell/frame/frame_window.h"
#include "shell/frame/message_box.h"
#include "shell/frame/shell_state.h"
#include "terminal/window/terminal_window.h"

namespace mvx {

// The hang-up sequence gets a function instead of a pointer, so it asks for the port that state_
// holds at that moment.
CommCommands::CommCommands(FrameWindow& frame, ShellState& state, TerminalWindow* terminal)
    : frame_(frame), state_(state), terminal_(terminal),
      hangUp_(frame.HANGUPFLAG, [this] { return state_.PORT.get(); }) {
    hangUpTimer_.setInterval(HangUpSequence::kPeriodMs);
    connect(&hangUpTimer_, &QTimer::timeout, this, &CommCommands::onHangUpTimer);
}

CommCommands::~CommCommands() = default;

// An unknown command gives 0, as dialing and hanging up also do, so 0 does not mean unhandled.
qintptr CommCommands::onCommand(int command, const CommandArgs&) {
    switch (command) {
    case kCmdDialPhone: return dialPhone();
    case kCmdHangUpPhone: return hangUpPhone();
    case kCmdLineParameters: return lineParameters();
    default: return 0;
    }
}

QWidget* CommCommands::dialogOwner() const {
    return terminal_ ? static_cast<QWidget*>(terminal_) : &frame_;
}

void CommCommands::showStatusText(const std::string& text) {
    if (QLabel* field = frame_.HWNDSTATUSFIELD3) {
        field->setText(fromBytes(text));
        // Paints at once, so the text shows even if the caller keeps the event loop waiting.
        field->repaint();
    }
}

qintptr CommCommands::dialPhone() {
    if (terminal_) {
        terminal_->model().CLEARBUFFERS();
        terminal_->model().CLEARSCREEN();
    }
    // The kit's waits on the line let window events through only while a
    // transfer flag is set: the Dial dialog's ticks and Cancel need them.
    state_.FILEDOWNLOADINPROGRESS = 1;
    if (terminal_) {
        terminal_->invalidateAll(true);
        terminal_->repaint();
    }
    PORT* port = state_.PORT.get();
    // A null port also gives false here.
    const bool hostNames = dynamic_cast<VirtualModem*>(port) != nullptr;
    PhoneDialog directory(hostNames, dialogOwner());
    // Without a port the directory still opens, but accepting an entry dials nothing.
    if (directory.exec() == QDialog::Accepted && port) {
        DialDialogHooks hooks;
        hooks.statusText = [this](const std::string& text) { showStatusText(text); };
        hooks.putAnsi = [this](uint8_t b) {
            if (terminal_) terminal_->model().PUTANSI(b);
        };
        hooks.postCommand = [this](int command) { frame_.postCommand(command); };
        DialDialog dial(*port, directory.PHONE(), state_.line.BAUD_RATE, std::move(hooks),
                        dialogOwner(), dialTickMs, dialReplyWaitMs);
        dial.exec();
    }
    if (terminal_) {
        terminal_->invalidateAll(true);
        terminal_->setFocus();
    }
    // Every path must come through here, so an early return added above would leave the flag set.
    state_.FILEDOWNLOADINPROGRESS = 0;
    return 0;
}

qintptr CommCommands::hangUpPhone() {
    hangUp_.start();
    hangUpTimer_.start();
    return 0;
}

void CommCommands::onHangUpTimer() {
    const bool ended = hangUp_.tick([this] {
        if (QLabel* field = frame_.HWNDSTATUSFIELD1) field->setText(QStringLiteral("OFF LINE"));
    });
    // Either sign of the end stops the timer; hangUpPhone() starts it again.
    if (ended || !hangUp_.running()) hangUpTimer_.stop();
}

qintptr CommCommands::lineParameters() {
    CommunicationsDialog dialog(state_.line, dialogOwner());
    if (dialog.exec() != QDialog::Accepted) return 0;
    LineChangeHooks hooks;
    hooks.openPort = openPort;
    hooks.openFailed = [](const PORT& port) {
        messageBox(nullptr, QString::fromStdString(portOpenErrorText(port)),
                   QStringLiteral("Fatal Error"), kMbOk);
    };
    // The owning pointer itself is passed, not the bare port.
    if (auto text = applyLineParameters(state_.PORT, state_.line, dialog.chosen(), hooks)) {
        showStatusText(*text);
    }
    return 1;
}

} // namespace mvx
