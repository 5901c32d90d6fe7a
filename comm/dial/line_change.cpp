/*
 * Carries a dialog's chosen settings over to a serial port and to the record that describes it.
 * applyLineParameters reopens the port on an index change, then runs the same tail for a new or a
 * kept port: handshake, speed and framing, status text. The caller's port and line are both
 * changed in place.
 */
#include "comm/dial/line_change.h"

#include <cstdio>

#include "comm/kit/port_open.h"

namespace mvx {

// All three calls run for any code, so the handshake set before is cleared: code 2 passes 0, 1 and
// 0.
void setHandShaking(PORT& port, int16_t handShaking) {
    port.useRtsCts(handShaking == 0 ? 1 : 0);
    port.useXonXoff(handShaking == 2 ? 1 : 0);
    port.useDtrDsr(handShaking == 1 ? 1 : 0);
}

std::string lineStatusText(const LineParameters& line) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "Comm Port = %d Baud = %ld Parity = %c Bits = %d Stop Bits = %d",
                  line.PORTNUMBER + 1, static_cast<long>(line.BAUD_RATE), line.PARITY, line.BITS,
                  line.STOP_BITS);
    return text;
}

std::optional<std::string> applyLineParameters(PortPtr& port, LineParameters& line,
                                               const LineParameters& chosen,
                                               const LineChangeHooks& hooks) {
    if (chosen.PORTNUMBER != line.PORTNUMBER) {
        if (port) port->close();
        port.reset();
        line.PORTNUMBER = chosen.PORTNUMBER;
        // The new port opens at the speed and framing in force; the chosen
        // ones follow below, as for a port kept.
        port = hooks.openPort ? hooks.openPort(line.PORTNUMBER, line.BAUD_RATE, line.PARITY,
                                               line.BITS, line.STOP_BITS)
                              : PORTOPENMSWINDOWS(line.PORTNUMBER, line.BAUD_RATE, line.PARITY,
                                                  line.BITS, line.STOP_BITS);
        if (port && port->status < 0 && hooks.openFailed) hooks.openFailed(*port);
    }
    // Copied before the port is looked at, so line holds the choice even with no port to apply it
    // to.
    line = chosen;
    if (!port) return std::nullopt;
    setHandShaking(*port, line.HAND_SHAKING);
    if (port->setParameters(line.BAUD_RATE, line.PARITY, line.BITS, line.STOP_BITS) != 0) {
        return std::nullopt;
    }
    return lineStatusText(line);
}

} // namespace mvx
