#include "shell/app/shell.h"

#include <QApplication>
#include <QLabel>
#include <QMdiSubWindow>

#include <cstdio>

#include "comm/kit/port_open.h"
#include "comm/kit/timed.h"
#include "comm/window/comm_commands.h"
#include "document/window/documents.h"
#include "remote/window/remote_menu.h"
#include "shell/app/capture_indicator.h"
#include "shell/app/download_directory.h"
#include "shell/app/port_reader.h"
#include "shell/core/delete_files.h"
#include "shell/frame/free_memory.h"
#include "shell/frame/message_box.h"
#include "shell/frame/shell_state.h"
#include "terminal/window/terminal_window.h"
#include "transfer/window/transfer_commands.h"

namespace mvx {

Shell::Shell(ShellState& state, FrameOptions frameOptions)
    : state_(state), frameOptions_(std::move(frameOptions)) {}

Shell::~Shell() {
    reader_.reset();
    frame_.reset();
    if (callbacksInstalled_) {
        SETPORTIDLEFUNCTIONPTR(nullptr);
        SETABORTXFERFUNCTIONPTR(nullptr);
    }
}

std::optional<int> Shell::start() {
    std::snprintf(SZAPPNAME, sizeof SZAPPNAME, "%s", "MORVALIX");
    const DownloadDirectoryChoice downloads = chooseDownloadDirectory();
    state_.downloadDirectory = downloads.path;

    // The frame, whose creation makes the toolbar, the MDI client and the
    // terminal window, then the status line.
    FrameOptions options = frameOptions_;
    if (!options.createTerminal) {
        options.createTerminal = [this](QMdiArea* client) {
            QMdiSubWindow* sub = createTerminalWindow(client);
            terminal_ = qobject_cast<TerminalWindow*>(sub->widget());
            return sub;
        };
    }
    if (!options.deleteFiles)
        options.deleteFiles = [this] { DELETEFILES(state_.downloadDirectory); };
    if (!options.freeDataList) options.freeDataList = [] { FREEDATALIST(DATALISTPTR()); };
    if (!options.restoreColorMap) {
        options.restoreColorMap = [this] {
            if (Documents* d = documents()) d->restoreColorMap();
        };
    }
    frame_ = std::make_unique<FrameWindow>(state_, options);
    frame_->setWindowTitle(QString::fromLatin1(SZAPPNAME));
    const int created = frame_->onCreate();
    frame_->createStatusLine();
    if (created != 0) {
        messageBox(nullptr, kStrWindowCreationFailed, QString(), kMbIconExclamation);
        return 2;
    }
    frame_->showMaximized();
    if (!downloads.problem.isEmpty())
        messageBox(frame_.get(), downloadDirectoryProblemText(downloads), QString(),
                   kMbIconExclamation);
    if (!terminal_) terminal_ = TerminalWindow::HWNDTERMINAL;
    installCommandOwners();

    // The kit's callbacks stay installed for the whole run, answering from
    // this shell's state.
    SETPORTIDLEFUNCTIONPTR([this](PORT* port) { return MY_PORT_IDLE_FUNCTION(state_, port); });
    SETABORTXFERFUNCTIONPTR([this](XFER* xfer) { return MY_ABORT_MODEM_ROUTINE(state_, xfer); });
    callbacksInstalled_ = true;

    DELETEFILES(state_.downloadDirectory);

    // A missing or unreadable file leaves the built-in parameters.
    readLineParameters(state_.line);

    const LineParameters& line = state_.line;
    state_.PORT =
        PORTOPENMSWINDOWS(line.PORTNUMBER, line.BAUD_RATE, line.PARITY, line.BITS, line.STOP_BITS);
    if (!state_.PORT || state_.PORT->status < 0) {
        // The kit's text, with the system's reason when it gave one.
        const QString text = QString::fromStdString(
            state_.PORT ? portOpenErrorText(*state_.PORT) : portOpenErrorText(kCommGeneralError));
        // Also on standard error, for a start from a shell without a display.
        std::fprintf(stderr, "morvalix: %s", text.toLocal8Bit().constData());
        messageBox(nullptr, text, QStringLiteral("Fatal Error"), kMbIconStop);
        if (state_.PORT) {
            state_.PORT->clearStatus();
            state_.PORT->close();
        }
        state_.PORT.reset();
        return 0;
    }
    PORT* port = state_.PORT.get();
    if (ISWHAT(line.PORTNUMBER, kWhatFifo)) SET16550TRIGGERLEVEL(kFifoTrigger14);

    // RTS/CTS whatever the file says: the scan never sets the handshake.
    port->useRtsCts(1);
    port->useXonXoff(0);
    port->useDtrDsr(0);

    // The modem's answer arrives through the main loop and shows on the
    // terminal; nothing waits for it here.
    static constexpr uint8_t kReset[] = {'A', 'T', 'Z', '\r', '\n'};
    port->writeBuffer(kReset, sizeof kReset);

    frame_->HWNDSTATUSFIELD1->setText(QString::fromStdString(lineParametersText(line)));
    state_.FREESPACEATSTART = currentFreeMemory();
    frame_->HWNDSTATUSFIELD2->setRange(100);
    frame_->HWNDSTATUSFIELD2->setPosition(100);

    if (terminal_) {
        terminal_->setPortSource([this] { return state_.PORT.get(); });
        terminal_->setFocus();
        // Owned by the status field it lies in.
        if (frame_->HWNDSTATUSFIELD3) new CaptureIndicator(frame_->HWNDSTATUSFIELD3, *terminal_);
        reader_ = std::make_unique<PortReader>(state_, *frame_, *terminal_);
        reader_->start();
    }
    QObject::connect(frame_.get(), &FrameWindow::quitRequested, frame_.get(), [this](int code) {
        exitCode_ = code;
        QCoreApplication::exit(code);
    });
    return std::nullopt;
}

void Shell::installCommandOwners() {
    // Each subsystem that owns frame commands installs its owner here, one
    // line each (see shell/frame/command_routing.h); until then its commands
    // do nothing.
    frame_->installCommandOwner(CommandOwner::Dialer,
                                std::make_unique<CommCommands>(*frame_, state_, terminal_));
    frame_->installCommandOwner(CommandOwner::Documents,
                                std::make_unique<Documents>(*frame_, terminal_));
    frame_->installCommandOwner(
        CommandOwner::RemoteMenu,
        std::make_unique<RemoteMenu>(*frame_, state_, terminal_, DATALISTPTR()));
    frame_->installCommandOwner(CommandOwner::Transfers,
                                std::make_unique<TransferCommands>(*frame_, state_, terminal_));
}

Documents* Shell::documents() const {
    return frame_ ? dynamic_cast<Documents*>(frame_->commandOwner(CommandOwner::Documents))
                  : nullptr;
}

TransferCommands* Shell::transfers() const {
    return frame_ ? dynamic_cast<TransferCommands*>(frame_->commandOwner(CommandOwner::Transfers))
                  : nullptr;
}

int Shell::run() {
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::exec();
    shutDown();
    return exitCode_;
}

void Shell::shutDown() {
    reader_.reset();
    if (state_.PORT) {
        state_.PORT->close();
        state_.PORT.reset();
    }
    if (callbacksInstalled_) {
        SETPORTIDLEFUNCTIONPTR(nullptr);
        SETABORTXFERFUNCTIONPTR(nullptr);
        callbacksInstalled_ = false;
    }
}

} // namespace mvx
