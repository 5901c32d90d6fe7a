#pragma once
// The owner of the Communications menu's commands: 601 dials an entry of
// the dialing directory, 602 hangs up with the frame's 1100 ms timer, 603
// runs the Communication Parameters dialog and applies what it returns.

#include <QObject>
#include <QTimer>

#include <functional>

#include "comm/dial/hang_up.h"
#include "comm/dial/line_change.h"
#include "shell/frame/command_routing.h"

namespace mvx {

class FrameWindow;
class TerminalWindow;
struct ShellState;

class CommCommands : public QObject, public CommandTarget {
    Q_OBJECT
public:
    // terminal owns the dialogs and shows the dial's final result; it may
    // be null (no terminal: the dialogs are owned by the frame).
    CommCommands(FrameWindow& frame, ShellState& state, TerminalWindow* terminal);
    ~CommCommands() override;

    qintptr onCommand(int command, const CommandArgs& args) override;

    qintptr dialPhone();
    qintptr hangUpPhone();
    qintptr lineParameters();

    HangUpSequence& hangUp() { return hangUp_; }
    QTimer& hangUpTimer() { return hangUpTimer_; }
    void onHangUpTimer();

    // For tests: how the dialer waits (the Dial dialog's tick and line
    // read) and how a new port is opened.
    int dialTickMs = 1000;
    int dialReplyWaitMs = 5000;
    std::function<PortPtr(int, int32_t, char, int, int)> openPort;

private:
    QWidget* dialogOwner() const;
    void showStatusText(const std::string& text);

    FrameWindow& frame_;
    ShellState& state_;
    TerminalWindow* terminal_;
    HangUpSequence hangUp_;
    QTimer hangUpTimer_;
};

} // namespace mvx
