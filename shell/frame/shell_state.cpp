#include "shell/frame/shell_state.h"

#include <QCoreApplication>

namespace mvx {

int MY_PORT_IDLE_FUNCTION(const ShellState& state, PORT*) {
    if ((state.FILEDOWNLOADINPROGRESS || state.FILEUPLOADINPROGRESS) &&
        QCoreApplication::instance()) {
        // Bounded, so a flood of repaints cannot hold up the transfer.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return 0;
}

int MY_ABORT_MODEM_ROUTINE(const ShellState& state, XFER*) {
    return state.ABORTTRANSFER ? -1 : 0;
}

} // namespace mvx
