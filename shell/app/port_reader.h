#pragma once
// The main loop's side of the port: whenever the port's descriptor polls
// readable, every waiting byte goes through the screen model and the
// start-sequence detector before control returns to the event loop, so
// bytes are never starved by window events and nothing ever spins.

#include <QObject>

#include "shell/core/zmodem_start_detector.h"

class QSocketNotifier;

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
    // Takes every byte that waits; returns how many went through. While a
    // command runs, the line is claimed or PORTPOLLING is 0 it takes none.
    int drain();

    // The detector sees each byte after the screen model has; its count
    // survives from one drain to the next.
    ZmodemStartDetector& detector() { return detector_; }

private:
    void rearm();
    void onWritable();

    ShellState& state_;
    FrameWindow& frame_;
    TerminalWindow& terminal_;
    ZmodemStartDetector detector_;
    QSocketNotifier* read_ = nullptr;
    QSocketNotifier* write_ = nullptr;
};

} // namespace mvx
