#pragma once
// The main loop's side of the port: whenever the port's descriptor polls
// readable, every waiting byte goes through the screen model and the
// start-sequence detector before control returns to the event loop, so
// bytes are never starved by window events and nothing ever spins. For a
// moment after a ZMODEM receive the bytes go through its tail instead
// (zmodem_tail.h): the sender's leftovers start no second download.

#include <QObject>

#include <array>
#include <cstdint>
#include <vector>

#include "shell/core/zmodem_start_detector.h"
#include "shell/core/zmodem_tail.h"

class QSocketNotifier;
class QTimer;

namespace mvx {

struct ShellState;
class FrameWindow;
class TerminalWindow;

class PortReader : public QObject {
    Q_OBJECT
public:
    PortReader(ShellState& state, FrameWindow& frame, TerminalWindow& terminal,
               QObject* parent = nullptr);
    ~PortReader() override;

    // Starts watching the port of the shell state.
    void start();
    // How long one drain may hold the event loop while bytes keep coming.
    static constexpr int kDrainBudgetMs = 8;
    static constexpr size_t kBlockSize = 64 * 1024;

    // Takes the bytes that wait, in blocks, until none waits or the drain
    // has run for kDrainBudgetMs (then the rest is taken on the event
    // loop's next turn); returns how many went through. While a command
    // runs, the line is claimed or PORTPOLLING is 0 it takes none.
    int drain();
    // Every byte that went through the terminal since the reader started.
    qint64 bytesTaken() const { return bytesTaken_; }

    // The detector sees each byte after the screen model has; its count
    // survives from one drain to the next.
    ZmodemStartDetector& detector() { return detector_; }

private:
    void rearm();
    void onWritable();
    // Hands the bytes that went to the terminal on to its capture, keeping
    // back a ZMODEM start sequence (startEnded: the bytes end with one).
    void toCapture(const uint8_t* bytes, size_t count, bool startEnded);

    ShellState& state_;
    FrameWindow& frame_;
    TerminalWindow& terminal_;
    ZmodemStartDetector detector_;
    // After a ZMODEM receive, its sender's leftovers go through here
    // instead of the detector.
    ZmodemTail tail_;
    uint32_t receivesSeen_ = 0;
    std::vector<uint8_t> shown_; // what the tail lets through of a block
    std::vector<uint8_t> block_ = std::vector<uint8_t>(kBlockSize);
    qint64 bytesTaken_ = 0;
    // The start of a ZMODEM start sequence not yet given to the capture.
    std::array<uint8_t, 4> heldBytes_{};
    size_t held_ = 0;
    QSocketNotifier* read_ = nullptr;
    QSocketNotifier* write_ = nullptr;
    QTimer* more_ = nullptr; // the rest of a flood, on the loop's next turn
};

} // namespace mvx
