#pragma once
// The shell's state: the open port and the flags that the main loop, the
// frame, the kit callbacks and the command owners share. The program makes
// one instance in main() and hands it to whatever needs it; a test builds
// its own.

#include <cstdint>
#include <string>

#include "comm/kit/line_parameters.h"
#include "comm/kit/port.h"
#include "comm/kit/xfer.h"

namespace mvx {

struct ShellState {
    LineParameters line;       // read at start-up; the line-parameters dialog sets them
    PortPtr PORT;              // from the port's opening to shut-down
    int16_t PORTPOLLING = 1;   // the main loop reads the port only while set
    int16_t ABORTTRANSFER = 0; // asks the running transfer to stop
    int16_t FILEDOWNLOADINPROGRESS = 0;
    int16_t FILEUPLOADINPROGRESS = 0;
    // A whole file arrived in the current transfer or remote request: the
    // one test of its success. Cleared before each, set by its idle routine.
    int16_t FILERECEIVED = 0;
    // A remote request is receiving its file: a ZMODEM start seen meanwhile
    // belongs to it, and the automatic download opens no dialog.
    int16_t MENUREQUESTINPROGRESS = 0;
    // ZMODEM receives ended so far. What the sender still sends after one
    // (its "OO", a repeated header, the rest of a cancelled stream) is the
    // tail of that transfer: the main loop starts no download from it.
    uint32_t zmodemReceivesEnded = 0;
    uint32_t FREESPACEATSTART = 0; // free memory at start-up, KiB
    // Where received files land and the clean-up works: the current
    // directory unless the settings name another (set once at start-up).
    // Every transfer receives into it and the menu loaders read from it.
    std::string downloadDirectory = ".";
    // A transfer, dial or request is working the line (see LineClaim).
    bool lineInUse = false;
};

// Holds the line for one exchange: a transfer, a dial, a remote request.
// The kit dispatches window events while it waits on the line, so another
// command can arrive in the middle of an exchange; only the first claim
// gets the line, and one made while it is held is refused (false) until the
// holder ends. The main loop does not read the port while it is held.
// The frame claims the line for the commands that work it; code called from
// such a command already has the line, so only an exchange that starts
// outside one (a list window's request) takes a claim of its own.
class LineClaim {
public:
    explicit LineClaim(ShellState& state) : state_(state.lineInUse ? nullptr : &state) {
        if (state_) state_->lineInUse = true;
    }
    ~LineClaim() {
        if (state_) state_->lineInUse = false;
    }
    LineClaim(const LineClaim&) = delete;
    LineClaim& operator=(const LineClaim&) = delete;

    // True when this claim holds the line.
    explicit operator bool() const { return state_ != nullptr; }

private:
    ShellState* state_;
};

// The kit's port idle function, installed for the whole run with the
// program's state: while a transfer runs it lets the window system deliver
// what is waiting (the progress dialog's Cancel, repaints, the meter). It
// never ends a kit wait.
int MY_PORT_IDLE_FUNCTION(const ShellState& state, PORT* port);

// The kit's transfer abort poll, installed for the whole run with the
// program's state: -1 while ABORTTRANSFER is set, else 0.
int MY_ABORT_MODEM_ROUTINE(const ShellState& state, XFER* xfer);

} // namespace mvx
