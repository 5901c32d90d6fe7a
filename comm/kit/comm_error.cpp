/*
 * Turns port status codes and transfer result codes into English text, using two separate tables
 * because the two sets of codes are looked up independently. The port-opening messages build on
 * the status table, and the one that takes a whole port also carries its recorded reason.
 */
#include "comm/kit/port.h"
#include "comm/kit/xfer.h"

namespace mvx {

// Returns string literals, so the pointer stays valid and must not be freed.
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

const char* xferErrorName(int code) {
    switch (code) {
    case kXferTimeout: return "Time-out, the other side does not answer";
    case kXferAborted: return "Transfer aborted...";
    case kXferCarrierLost: return "Carrier lost";
    case kXferCancelled: return "Cancelled by the other side";
    case kXferTooManyErrors: return "Too many errors";
    case kXferProtocolError: return "Protocol error";
    case kXferFileError: return "File error";
    case kXferNoFiles: return "No files to send";
    case kXferLineError: return "Line error";
    // The sign decides for unlisted codes: a send returning 3 files reads as "Success", an
    // unlisted negative as "Transfer failed".
    default: return code < 0 ? "Transfer failed" : "Success";
    }
}

// Rounds up to whole seconds, so 1500 ms reads as 2 s and 1 ms as 1 s, not 0.
std::string silenceMessage(int32_t ms) {
    return "The other side has sent nothing for " + std::to_string((ms + 999) / 1000) + " s";
}

// An empty reason adds no parentheses.
std::string commErrorText(const PORT& port) {
    std::string text = COMMERRORNAME(port.status);
    if (!port.reason.empty()) text += " (" + port.reason + ")";
    return text;
}

// For callers holding only a status; the text ends its own line.
std::string portOpenErrorText(int status) {
    return std::string("Error opening port: ") + COMMERRORNAME(status) + "\n";
}

std::string portOpenErrorText(const PORT& port) {
    return "Error opening port: " + commErrorText(port) + "\n";
}

} // namespace mvx
