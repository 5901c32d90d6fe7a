#include "comm/kit/port.h"

namespace mvx {

const char* COMMERRORNAME(int code) {
    switch (code) {
    case kCommSuccess: return "Success";
    case kCommGeneralError: return "General error";
    case kCommInvalidPort: return "Invalid port";
    case kCommInUse: return "In use";
    case kCommNoMemory: return "No memory available";
    case kCommNoData: return "No data available";
    case kCommQueueFull: return "Transmit queue full";
    case kCommNo8250: return "No 8250 present";
    case kCommIllegalBaud: return "Illegal baud rate";
    case kCommIllegalParity: return "Illegal parity";
    case kCommIllegalWordLength: return "Ilegal word length"; // the kit's own spelling
    case kCommIllegalStopBits: return "Illegal number of stop bits";
    case kCommBufferTooSmall: return "Buffer too small";
    default: return "Unknown error";
    }
}

} // namespace mvx
