#pragma once
// What the Communication Parameters dialog's OK does to the line: a new
// port index closes the port and opens the new one (still at the old
// speed), the chosen values become the line's, the handshake is set and
// then the new speed and framing. The window code shows what comes of it.

#include <functional>
#include <optional>
#include <string>

#include "comm/kit/line_parameters.h"
#include "comm/kit/port.h"

namespace mvx {

struct LineChangeHooks {
    // Opens a port by index, speed, parity, data bits and stop bits; always
    // a record (PORTOPENMSWINDOWS by default).
    std::function<PortPtr(int, int32_t, char, int, int)> openPort;
    // The new port did not open (its status and reason say why); the
    // change goes on.
    std::function<void(const PORT& port)> openFailed;
};

// Applies chosen to port and line. Returns the status-line text when the
// port took the parameters, nothing when it refused them (the port keeps
// its previous settings; line holds the chosen values all the same).
std::optional<std::string> applyLineParameters(PortPtr& port, LineParameters& line,
                                               const LineParameters& chosen,
                                               const LineChangeHooks& hooks = {});

// "Comm Port = 2 Baud = 19200 Parity = N Bits = 8 Stop Bits = 1".
std::string lineStatusText(const LineParameters& line);

// The handshake settings of a HAND_SHAKING code, set in the order RTS/CTS,
// XON/XOFF, DTR/DSR (a code outside 0-3 turns all three off).
void setHandShaking(PORT& port, int16_t handShaking);

} // namespace mvx
