#include "shell/frame/shell_state.h"

#include <QCoreApplication>

namespace mvx {

ShellState& shellState() {
    static ShellState state;
    return state;
}

int MY_PORT_IDLE_FUNCTION(PORT*) {
    const ShellState& s = shellState();
    if ((s.FILEDOWNLOADINPROGRESS || s.FILEUPLOADINPROGRESS) && QCoreApplication::instance()) {
        // Bounded, so a flood of repaints cannot hold up the transfer.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return 0;
}

int MY_ABORT_MODEM_ROUTINE(XFER*) {
    return shellState().ABORTTRANSFER ? -1 : 0;
}

} // namespace mvx
