#pragma once
// The shell's program-wide state: the open port and the flags that the main
// loop, the frame, the kit callbacks and the transfer commands share. The
// program holds one instance (shellState()); a test may build its own.

#include <cstdint>

#include "comm/kit/port.h"
#include "comm/kit/xfer.h"

namespace mvx {

struct ShellState {
    PortPtr PORT;              // from the port's opening to shut-down
    int16_t PORTPOLLING = 1;   // the main loop reads the port only while set
    int16_t ABORTTRANSFER = 0; // asks the running transfer to stop
    int16_t FILEDOWNLOADINPROGRESS = 0;
    int16_t FILEUPLOADINPROGRESS = 0;
    uint32_t FREESPACEATSTART = 0; // free memory at start-up, KiB
};

ShellState& shellState();

// The kit's port idle function, installed for the whole run: while a
// transfer runs it lets the window system deliver what is waiting (the
// progress dialog's Cancel, repaints, the meter). It never ends a kit wait.
int MY_PORT_IDLE_FUNCTION(PORT* port);

// The kit's transfer abort poll, installed for the whole run: -1 while
// ABORTTRANSFER is set, else 0.
int MY_ABORT_MODEM_ROUTINE(XFER* xfer);

} // namespace mvx
