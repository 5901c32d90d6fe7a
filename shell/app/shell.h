#pragma once
// The program's start-up, main loop and shut-down. start() makes the frame
// and its status line, installs the kit callbacks, clears stale received
// files, reads the line parameters, opens and prepares the port and resets
// the modem; run() is the main loop until the frame is destroyed, followed
// by the shut-down.

#include <QString>

#include <memory>
#include <optional>

#include "shell/frame/frame_window.h"

namespace mvx {

struct ShellState;
class Documents;
class PortReader;
class TerminalWindow;
class TransferCommands;

class Shell {
public:
    explicit Shell(ShellState& state, FrameOptions frameOptions = {});
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // The start-up steps. Returns the exit code when start-up ends the
    // program, nothing when the main loop is to run.
    std::optional<int> start();
    // The main loop, then the shut-down; returns the exit code.
    int run();
    // The shut-down after the main loop: closes the port and takes the kit
    // callbacks back.
    void shutDown();

    FrameWindow* frame() const { return frame_.get(); }
    TerminalWindow* terminal() const { return terminal_; }
    PortReader* reader() const { return reader_.get(); }
    // The document windows' owner of commands, installed on the frame.
    Documents* documents() const;
    // The transfer commands' owner, installed on the frame.
    TransferCommands* transfers() const;

    char SZAPPNAME[20] = "";

private:
    // Puts the subsystems' command owners on the frame.
    void installCommandOwners();

    ShellState& state_;
    FrameOptions frameOptions_;
    std::unique_ptr<FrameWindow> frame_;
    TerminalWindow* terminal_ = nullptr;
    std::unique_ptr<PortReader> reader_;
    int exitCode_ = 0;
    bool callbacksInstalled_ = false;
};

} // namespace mvx
