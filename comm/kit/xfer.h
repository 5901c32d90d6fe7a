#pragma once
// The transfer record and the callbacks the transfer engines call.

#include <cstdint>
#include <functional>
#include <string>

namespace mvx {

struct PORT;

// Kept current by every engine for the idle routine.
struct XFER {
    const char* fileName = nullptr; // null until the engine knows a name
    int32_t bytesDone = 0;
    int32_t fileLength = 0; // 0 when the sender gives none
    int32_t fileTime = -1;  // Unix seconds, -1 when the sender gives none
    int16_t errorCount = 0; // corrections so far in this transfer
};

using XferMessageRoutine = std::function<void(const char* text)>;
using XferIdleRoutine = std::function<void(XFER* xfer)>;

// Results of the transfer engines (a transfer that worked gives the number
// of files moved, 0 or more). kXferTimeout is the kit's own time-out code.
enum : int {
    kXferTimeout = -8, // the peer fell silent (kCommTimeout)
    kXferAborted = -40,
    kXferCarrierLost = -41,
    kXferCancelled = -42, // the peer cancelled
    kXferTooManyErrors = -43,
    kXferProtocolError = -44,
    kXferFileError = -45, // a local file could not be read or written
    kXferNoFiles = -46,   // nothing to send
    kXferLineError = -47, // the line failed (write error, closed stream)
};

// The text of a transfer result, for the user.
const char* xferErrorName(int code);

// How long every engine waits in all, without a byte from the other side,
// before it takes the line for dead and ends with kXferTimeout (the
// engines' own time-outs and tries end it sooner where they add up to
// less).
inline constexpr int32_t kSilenceLimitMs = 45000;
// The text that says so.
std::string silenceMessage(int32_t ms);

// Transfer options; an option list ends with 0.
enum : int {
    kOptAbortOnCarrierLoss = 1006,
    kOptYmodemG = 1011,
    kOptZmodemResume = 1013,
    kOptZmodemPauseForDisk = 1014,
};

} // namespace mvx
