#pragma once
// The owner of the transfer commands: 400-404 receive (XMODEM, YMODEM,
// YMODEM-G, ZMODEM with the automatic download's results, Kermit), 501-506
// send (XMODEM-CRC, YMODEM, ZMODEM, Kermit, XMODEM-1K, YMODEM-G). Every
// transfer runs the same way: the command sets the transfer flags and runs
// the modal "Transfer" dialog; once the dialog is shown and idle the kit
// call chosen by TRANSFERMODE runs inside it, with the idle and message
// routines writing to it; when the kit returns the dialog is closed and the
// command reports the result.
//
// A remote request receives its own file (remote/remote_request.h) while
// MENUREQUESTINPROGRESS is set: a ZMODEM start seen then opens no dialog.

#include <QObject>
#include <QString>

#include <functional>
#include <string>

#include "comm/kit/xfer.h"
#include "shell/frame/command_routing.h"
#include "transfer/core/transfer_progress.h"

class QWidget;

namespace mvx {

class FrameWindow;
class TerminalWindow;
class TransferDialog;
struct ShellState;

class TransferCommands : public QObject, public CommandTarget {
    Q_OBJECT
public:
    // terminal owns the receive dialogs and the result boxes, and is hidden
    // when a download brings an image; it may be null (the frame stands in).
    TransferCommands(FrameWindow& frame, ShellState& state, TerminalWindow* terminal);
    ~TransferCommands() override;

    qintptr onCommand(int command, const CommandArgs& args) override;

    // The folder received files are stored in: the program's download
    // directory.
    std::string downloadDirectory() const;

    // --- state of the running transfer ----------------------------------------
    int16_t TRANSFERMODE = 0;               // its command, 0 when none
    TransferDialog* HWNDTRANSFER = nullptr; // its dialog while it is open
    TransferProgress& progress() { return progress_; }

    // --- what the user is asked (tests answer in place of the dialogs) ---------
    // The file to send ("Send File"); empty when the choice is cancelled.
    std::function<QString()> chooseSendFile;
    // The file an XMODEM receive stores into; empty when cancelled.
    std::function<QString()> chooseReceiveFile;

signals:
    // A transfer's dialog is up and its transfer starts (for tests and
    // pictures of it).
    void transferShown(TransferDialog* dialog);

private:
    qintptr receive(int command);
    qintptr zmodemReceive();
    qintptr send(int command);
    // Runs the dialog; the transfer of TRANSFERMODE runs inside it.
    void runTransfer(QWidget* owner, const std::string& sendPath);
    // The frame's idle handling of the shown dialog: the kit call, then the
    // dialog's end.
    void onEnterIdle(TransferDialog& dialog);
    int kitCall();
    // Whether the transfer delivered what it was asked for.
    bool received() const;
    void report(bool ok);
    QWidget* HWNDTERMINAL() const;

    FrameWindow& frame_;
    ShellState& state_;
    TerminalWindow* terminal_;
    TransferProgress progress_;
    std::string sendPath_;    // the chosen file while a send runs
    std::string receivePath_; // the file an XMODEM receive stores into
    int kitResult_ = 0;
};

} // namespace mvx
