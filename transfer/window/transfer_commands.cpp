#include "transfer/window/transfer_commands.h"

#include <QApplication>
#include <QFileDialog>
#include <QMdiSubWindow>

#include "comm/kermit/kermit.h"
#include "comm/xfer/transfers.h"
#include "document/window/wait_cursor.h"
#include "shell/frame/frame_window.h"
#include "shell/frame/message_box.h"
#include "shell/frame/shell_state.h"
#include "terminal/window/terminal_window.h"
#include "transfer/window/transfer_dialog.h"

namespace mvx {

namespace {

// How long a cancelled file choice holds the line in break.
constexpr int kCancelBreakMs = 5000;

std::string toPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A 7-bit line, or one with parity, cannot carry the eighth bit of data.
bool eightBitLine(const LineParameters& line) {
    return line.BITS >= 8 && (line.PARITY == 'N' || line.PARITY == 'n');
}

} // namespace

TransferCommands::TransferCommands(FrameWindow& frame, ShellState& state, TerminalWindow* terminal)
    : frame_(frame), state_(state), terminal_(terminal),
      progress_(state.FILERECEIVED, state.MENUREQUESTINPROGRESS) {
    chooseSendFile = [this] {
        return QFileDialog::getOpenFileName(&frame_, QStringLiteral("Send File"));
    };
    chooseReceiveFile = [this] {
        // The engine never replaces a file of the user's (it takes a new
        // name and says so), so there is nothing to confirm here.
        return QFileDialog::getSaveFileName(HWNDTERMINAL(), QStringLiteral("Receive File"),
                                            QString(), QString(), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
}

TransferCommands::~TransferCommands() = default;

qintptr TransferCommands::onCommand(int command, const CommandArgs&) {
    switch (command) {
    case kCmdReceiveXmodem:
    case kCmdReceiveYmodem:
    case kCmdReceiveYmodemG:
    case kCmdReceiveKermit: return receive(command);
    case kCmdReceiveZmodem: return zmodemReceive();
    case kCmdSendXmodem:
    case kCmdSendYmodem:
    case kCmdSendZmodem:
    case kCmdSendKermit:
    case kCmdSendXmodem1K:
    case kCmdSendYmodemG: return send(command);
    default: return 0;
    }
}

QWidget* TransferCommands::HWNDTERMINAL() const {
    return terminal_ ? static_cast<QWidget*>(terminal_) : &frame_;
}

std::string TransferCommands::downloadDirectory() const {
    return state_.downloadDirectory;
}

qintptr TransferCommands::receive(int command) {
    if (command == kCmdReceiveXmodem) {
        // XMODEM carries no name: the user gives the file to store into.
        const QString chosen = chooseReceiveFile ? chooseReceiveFile() : QString();
        if (chosen.isEmpty()) return 0;
        receivePath_ = toPath(chosen);
    }
    TRANSFERMODE = static_cast<int16_t>(command);
    state_.FILERECEIVED = 0;
    state_.FILEDOWNLOADINPROGRESS = 1;
    progress_.newTransfer();
    runTransfer(HWNDTERMINAL(), {});
    TRANSFERMODE = 0;
    state_.FILEDOWNLOADINPROGRESS = 0;
    // A Cancel must not reach beyond its own transfer: the abort poll
    // answers every later exchange too (a remote request) from this flag.
    state_.ABORTTRANSFER = 0;
    receivePath_.clear();
    report(received());
    return 0;
}

qintptr TransferCommands::zmodemReceive() {
    TRANSFERMODE = kCmdReceiveZmodem;
    progress_.DOCONFIG = 0;
    state_.FILEDOWNLOADINPROGRESS = 1;
    state_.FILERECEIVED = 0;
    progress_.FIFNAME.reset();
    state_.ABORTTRANSFER = 0;
    progress_.newTransfer();
    // A remote request receives the file itself.
    if (!state_.MENUREQUESTINPROGRESS) {
        runTransfer(HWNDTERMINAL(), {});
        TRANSFERMODE = 0;
        state_.ABORTTRANSFER = 0;
        ++state_.zmodemReceivesEnded;
        if (!received()) {
            report(false);
        } else if (!progress_.DOCONFIG && !progress_.FIFNAME) {
            report(true);
        } else if (progress_.DOCONFIG) {
            // The service's menu arrived (with or without an image).
            frame_.postCommand(kCmdActivateMenu);
        } else {
            if (terminal_) {
                if (auto* sub = qobject_cast<QMdiSubWindow*>(terminal_->parentWidget())) {
                    sub->showMinimized();
                    sub->hide();
                }
            }
            const std::string dir = downloadDirectory();
            const std::string path =
                dir.empty() || dir == "." ? *progress_.FIFNAME : dir + "/" + *progress_.FIFNAME;
            frame_.postCommand(kCmdOpenImage, {0, QFile::decodeName(path.c_str())});
        }
    }
    state_.MENUREQUESTINPROGRESS = 0;
    state_.FILEDOWNLOADINPROGRESS = 0;
    return 0;
}

qintptr TransferCommands::send(int command) {
    const QString chosen = chooseSendFile ? chooseSendFile() : QString();
    if (chosen.isEmpty()) {
        if (PORT* port = state_.PORT.get()) {
            const WaitCursor wait;
            port->sendBreak(kCancelBreakMs);
        }
        return 0;
    }
    sendPath_ = toPath(chosen);
    state_.FILEUPLOADINPROGRESS = 1;
    state_.FILEDOWNLOADINPROGRESS = 0;
    TRANSFERMODE = static_cast<int16_t>(command);
    state_.FILERECEIVED = 0;
    progress_.newTransfer();
    runTransfer(&frame_, sendPath_);
    state_.FILEUPLOADINPROGRESS = 0;
    state_.FILEDOWNLOADINPROGRESS = 0;
    state_.ABORTTRANSFER = 0;
    TRANSFERMODE = 0;
    sendPath_.clear();
    // A send reports nothing: what went wrong showed in its dialog.
    return 0;
}

void TransferCommands::runTransfer(QWidget* owner, const std::string& sendPath) {
    kitResult_ = 0;
    TransferDialog dialog(state_, sendPath, owner);
    HWNDTRANSFER = &dialog;
    progress_.setView(&dialog);
    connect(&dialog, &TransferDialog::idle, this, [this, &dialog] { onEnterIdle(dialog); });
    dialog.exec();
    progress_.setView(nullptr);
    HWNDTRANSFER = nullptr;
}

void TransferCommands::onEnterIdle(TransferDialog& dialog) {
    emit transferShown(&dialog);
    kitResult_ = kitCall();
    // Unless Cancel ended it already, the dialog ends now.
    if (dialog.isVisible()) dialog.onCommand(QDialog::Accepted);
}

int TransferCommands::kitCall() {
    PORT* port = state_.PORT.get();
    if (!port) return kXferLineError;
    XferMessageRoutine message = [this](const char* text) {
        progress_.MY_FILE_TRANSFER_MESSAGE_ROUTINE(text);
    };
    XferIdleRoutine idle = [this](XFER* x) { progress_.MY_FILE_TRANSFER_IDLE_ROUTINE(x); };
    const std::string dir = downloadDirectory();
    // A send names exactly the chosen file, never a pattern to expand.
    const std::vector<std::string> files{sendPath_};
    if (TRANSFERMODE == kCmdReceiveKermit || TRANSFERMODE == kCmdSendKermit)
        kermit::kermitSettings().eightBitLine = eightBitLine(state_.line);
    switch (TRANSFERMODE) {
    case kCmdReceiveXmodem:
        return XMODEMRECEIVEWITHOPTIONS(port, receivePath_.c_str(), message, idle,
                                        {kOptAbortOnCarrierLoss, 0});
    case kCmdReceiveYmodem:
        return NEWYMODEMRECEIVEWITHOPTIONS(port, dir, message, idle, {kOptAbortOnCarrierLoss, 0});
    case kCmdReceiveYmodemG:
        return NEWYMODEMRECEIVEWITHOPTIONS(port, dir, message, idle,
                                           {kOptAbortOnCarrierLoss, kOptYmodemG, 0});
    case kCmdReceiveZmodem:
        return NEWZMODEMRECEIVEWITHOPTIONS(
            port, dir, message, idle,
            {kOptZmodemResume, kOptZmodemPauseForDisk, kOptAbortOnCarrierLoss, 0});
    case kCmdReceiveKermit:
        return NEWKERMITRECEIVEWITHOPTIONS(port, dir, message, idle, {kOptAbortOnCarrierLoss, 0});
    case kCmdSendXmodem:
        // 128-byte blocks with CRC-16 when the receiver asks for it.
        return XMODEMSENDWITHOPTIONS(port, sendPath_.c_str(), message, idle,
                                     {kOptAbortOnCarrierLoss, 0});
    case kCmdSendYmodem:
        return NEWYMODEMSENDWITHOPTIONS(port, files, message, idle, {kOptAbortOnCarrierLoss, 0});
    case kCmdSendZmodem:
        return NEWZMODEMSENDWITHOPTIONS(port, files, message, idle, {kOptAbortOnCarrierLoss, 0});
    case kCmdSendKermit:
        return NEWKERMITSENDWITHOPTIONS(port, files, message, idle, {kOptAbortOnCarrierLoss, 0});
    case kCmdSendXmodem1K:
        return XMODEM1KSENDWITHOPTIONS(port, sendPath_.c_str(), message, idle,
                                       {kOptAbortOnCarrierLoss, 0});
    case kCmdSendYmodemG:
        return NEWYMODEMSENDWITHOPTIONS(port, files, message, idle,
                                        {kOptAbortOnCarrierLoss, kOptYmodemG, 0});
    default: return 0;
    }
}

bool TransferCommands::received() const {
    // The idle routine saw a file reach its announced length. A file whose
    // length was not announced (XMODEM gives none, a sender may give 0)
    // cannot be seen so: the kit's count of files stored says it came.
    return state_.FILERECEIVED != 0 || kitResult_ > 0;
}

void TransferCommands::report(bool ok) {
    QApplication::beep();
    if (ok)
        messageBox(HWNDTERMINAL(), kStrTransferSucceeded, QStringLiteral("Morvalix"), kMbOk);
    else
        messageBox(HWNDTERMINAL(), kStrTransferFailed, QString(), kMbIconStop);
    if (terminal_) terminal_->update();
}

} // namespace mvx
