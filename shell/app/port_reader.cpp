#include "shell/app/port_reader.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <array>

#include "comm/kit/port.h"
#include "comm/kit/steady_ms.h"
#include "resources/menus.h"
#include "shell/frame/frame_window.h"
#include "shell/frame/shell_state.h"
#include "terminal/window/terminal_window.h"

namespace mvx {

PortReader::PortReader(ShellState& state, FrameWindow& frame, TerminalWindow& terminal,
                       QObject* parent)
    : QObject(parent), state_(state), frame_(frame), terminal_(terminal) {
    // A timer, not a posted call: posted calls that post the next one can
    // run one after another without the loop seeing its other sources.
    more_ = new QTimer(this);
    more_->setSingleShot(true);
    more_->setInterval(0);
    connect(more_, &QTimer::timeout, this, [this] { drain(); });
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

void PortReader::toCapture(const uint8_t* bytes, size_t count, bool startEnded) {
    if (!terminal_.capturing()) {
        held_ = 0;
        return;
    }
    // The capture gets what the terminal got, less a ZMODEM start: the
    // bytes of a partial match wait here until the next byte decides.
    std::array<uint8_t, ZMODEMSTARTSEQUENCE.size()> tail{};
    size_t tailCount = held_;
    std::copy_n(heldBytes_.begin(), held_, tail.begin());
    const size_t keep = startEnded ? ZMODEMSTARTSEQUENCE.size() : detector_.ZMODEMSTARTMATCH;
    // pending = tail + bytes; all but its last `keep` bytes go out.
    const size_t pending = tailCount + count;
    const size_t out = pending > keep ? pending - keep : 0;
    const size_t fromTail = std::min(out, tailCount);
    terminal_.captureReceived(tail.data(), fromTail);
    terminal_.captureReceived(bytes, out - fromTail);
    // What is kept back (a partial match) is held for the next block; a
    // completed sequence is dropped.
    held_ = 0;
    if (!startEnded) {
        for (size_t i = out; i < pending; ++i)
            heldBytes_[held_++] = i < tailCount ? tail[i] : bytes[i - tailCount];
    }
}

int PortReader::drain() {
    PORT* port = state_.PORT.get();
    if (!port || !state_.PORTPOLLING || frame_.commandDepth() > 0 || state_.lineInUse) {
        rearm();
        return 0;
    }
    if (state_.zmodemReceivesEnded != receivesSeen_) {
        // A ZMODEM receive has just ended: what follows is its tail.
        receivesSeen_ = state_.zmodemReceivesEnded;
        tail_.begin(steadyMs());
        detector_.ZMODEMSTARTMATCH = 0;
    }
    port->pump();
    ScreenModel& model = terminal_.model();
    const auto show = [&](const uint8_t* bytes, size_t count, bool startEnded) {
        if (count > 0) model.PUTANSI(bytes, count);
        toCapture(bytes, count, startEnded);
    };
    QElapsedTimer clock;
    clock.start();
    int taken = 0;
    for (;;) {
        // A whole block is looked at, and only what goes to the terminal is
        // taken: the bytes after a start sequence are the download's.
        const long n = port->peekBuffer(block_.data(), block_.size());
        if (n <= 0) break;
        size_t k = static_cast<size_t>(n);
        bool start = false;
        shown_.clear();
        const int64_t now = steadyMs();
        if (tail_.running(now, shown_)) {
            // The last transfer's leftovers start nothing; the remote's
            // text among them shows.
            tail_.take(block_.data(), k, now, shown_);
            show(shown_.data(), shown_.size(), false);
        } else {
            // A tail that has just ended hands back what it held.
            show(shown_.data(), shown_.size(), false);
            for (size_t i = 0; i < k; ++i) {
                if (!detector_.feed(block_[i])) continue;
                // A receiver's ZRINIT begins with the same five bytes: when
                // the type's second digit came with them, only a sender's
                // ZRQINIT (type 00) starts the download.
                if (i + 1 < k && block_[i + 1] != ZRQINITSECONDDIGIT) continue;
                k = i + 1;
                start = true;
                break;
            }
            show(block_.data(), k, start);
        }
        port->readBuffer(block_.data(), k);
        taken += static_cast<int>(k);
        bytesTaken_ += static_cast<qint64>(k);
        if (start) {
            // The download runs inside the command and reads the rest of
            // the header itself; the byte that completed the sequence asks
            // for no repaint.
            if (k > 1 || taken > 1) terminal_.bytesReceived();
            frame_.dispatchCommand(kCmdReceiveZmodem);
            rearm();
            return taken;
        }
        terminal_.bytesReceived();
        if (clock.elapsed() >= kDrainBudgetMs) {
            // A line faster than the terminal would hold the loop for good:
            // the window, the keys and the menus get their turn, and the
            // rest is taken right after them (it may already lie in the
            // port's buffer, where the descriptor would not report it).
            more_->start();
            break;
        }
    }
    rearm();
    return taken;
}

} // namespace mvx
