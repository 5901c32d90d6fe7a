#pragma once
// Hands received bytes over no faster than a line of the given speed would
// bring them: speed / 10 bytes a second (each byte a start bit, eight data
// bits and a stop bit), so that art made for a modem plays at the modem's
// pace however fast the connection is. The line is busy while bytes wait
// and idle while none do: a host that reads late gets what the line would
// have brought meanwhile, a quiet spell gives no head start.

#include <cstddef>
#include <cstdint>

namespace mvx {

class LinePacer {
public:
    // Starts anew at speed bits a second, the clock at now (ms).
    void start(int32_t speed, int64_t now);
    // Bytes were queued at now; waitingBefore of them waited already (none:
    // the line starts on them now).
    void arrived(int64_t now, size_t waitingBefore);
    // How many of the waiting bytes may go at now.
    size_t allowance(int64_t now, size_t waiting);
    // n of the allowed bytes went.
    void took(size_t n);
    // Milliseconds from now until the next byte may go (0: one may go).
    int64_t msUntilNext(int64_t now, size_t waiting);
    int32_t bytesPerSecond() const { return bytesPerSecond_; }

private:
    void run(int64_t now, size_t waiting);

    int32_t bytesPerSecond_ = 1;
    // What the line has brought of the waiting bytes, in thousandths of a
    // byte (bytes per second times milliseconds): no rounding is lost
    // between calls.
    int64_t brought_ = 0;
    int64_t last_ = 0;
};

} // namespace mvx
