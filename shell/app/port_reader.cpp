#include "shell/app/port_reader.h"

#include <QSocketNotifier>
#include <QTimer>

#include "comm/kit/port.h"
#include "resources/menus.h"
#include "shell/frame/frame_window.h"
#include "shell/frame/shell_state.h"
#include "terminal/window/terminal_window.h"

namespace mvx {

PortReader::PortReader(ShellState& state, FrameWindow& frame, TerminalWindow& terminal,
                       QObject* parent)
    : QObject(parent), state_(state), frame_(frame), terminal_(terminal) {
    // Bytes that arrived while a command ran are taken as soon as it returns.
    connect(
        &frame_, &FrameWindow::commandsFinished, this, [this] { drain(); }, Qt::QueuedConnection);
}

PortReader::~PortReader() = default;

void PortReader::start() {
    rearm();
    // Whatever came before the loop started (the modem's answer) is taken
    // on the loop's first turn.
    QTimer::singleShot(0, this, [this] { drain(); });
}

void PortReader::rearm() {
    PORT* port = state_.PORT.get();
    const int rfd = port && state_.PORTPOLLING ? port->pollFd() : -1;
    if (!read_ || read_->socket() != rfd) {
        delete read_;
        read_ = nullptr;
        if (rfd >= 0) {
            read_ = new QSocketNotifier(rfd, QSocketNotifier::Read, this);
            connect(read_, &QSocketNotifier::activated, this, [this] { drain(); });
        }
    }
    // A command's run, or an exchange on the line, leaves the descriptor to
    // whoever runs it.
    if (read_) read_->setEnabled(frame_.commandDepth() == 0 && !state_.lineInUse);

    const int wfd = port ? port->pollWriteFd() : -1;
    if (!write_ || write_->socket() != wfd) {
        delete write_;
        write_ = nullptr;
        if (wfd >= 0) {
            write_ = new QSocketNotifier(wfd, QSocketNotifier::Write, this);
            connect(write_, &QSocketNotifier::activated, this, &PortReader::onWritable);
        }
    }
}

void PortReader::onWritable() {
    if (PORT* port = state_.PORT.get()) port->pump();
    rearm();
}

int PortReader::drain() {
    PORT* port = state_.PORT.get();
    if (!port || !state_.PORTPOLLING || frame_.commandDepth() > 0 || state_.lineInUse) {
        rearm();
        return 0;
    }
    port->pump();
    ScreenModel& model = terminal_.model();
    int taken = 0;
    bool repaint = false;
    int c = port->readChar();
    while (c >= 0 && c <= 255) {
        model.PUTANSI(static_cast<uint8_t>(c));
        ++taken;
        if (detector_.feed(static_cast<uint8_t>(c))) {
            // The download runs inside the command and reads the rest of
            // the header itself; this byte asks for no repaint.
            if (repaint) terminal_.bytesReceived();
            frame_.dispatchCommand(kCmdReceiveZmodem);
            rearm();
            return taken;
        }
        c = port->readChar();
        repaint = true;
    }
    if (repaint) terminal_.bytesReceived();
    rearm();
    return taken;
}

} // namespace mvx
