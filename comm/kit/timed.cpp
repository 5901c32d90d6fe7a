/*
 * Builds calls with a time limit on a port whose own reads and writes return at once. The read and
 * write loops share one shape: try the port, return on success, give up on an ended line or a
 * passed deadline, else take one waitStep() and try again. The string and character writers all
 * end in writeBufferTimed(), so text and terminator share one limit. The idle callback is
 * program-wide state that every wait here consults, whichever port it waits on.
 */
#include "comm/kit/timed.h"

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <string>
#include <utility>

namespace mvx {

namespace {

PortIdleFunction gPortIdle;
// Only kept here for others to fetch; no wait in these functions calls it.
AbortXferFunction gAbortXfer;

// The longest single sleep: the idle function runs at least this often.
constexpr int kSliceMs = 10;

// The end is fixed at construction, so time spent in the idle function and in repeated steps all
// counts against the one limit.
class Deadline {
public:
    explicit Deadline(int32_t ms)
        : unlimited_(ms < 0),
          end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms)) {}
    bool expired() const { return !unlimited_ && std::chrono::steady_clock::now() >= end_; }
    // Milliseconds to sleep next: at most one slice, never past the end.
    int slice() const {
        if (unlimited_) return kSliceMs;
        // The cast cuts off part milliseconds, so one is added: 3.4 ms left gives 4, and 0.4 ms
        // gives 1. Without it the last fraction would be spun through with zero time-outs.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end_ - std::chrono::steady_clock::now())
                        .count() +
                    1;
        if (left <= 0) return 0;
        return left < kSliceMs ? static_cast<int>(left) : kSliceMs;
    }

private:
    bool unlimited_;
    std::chrono::steady_clock::time_point end_;
};

// One wait step: the idle function first (its negative result ends the
// wait), then poll until the port may have input (when reading) or its
// queued output may move, for at most one slice.
int waitStep(PORT* port, const Deadline& deadline, bool forRead) {
    if (gPortIdle) {
        int r = gPortIdle(port);
        if (r < 0) return r;
    }
    pollfd fds[2];
    nfds_t n = 0;
    // A write wait leaves input out, because unread bytes would make poll() return at once each
    // time.
    if (forRead) {
        int fd = port->pollFd();
        if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    }
    int wfd = port->pollWriteFd();
    if (wfd >= 0) fds[n++] = {wfd, POLLOUT, 0};
    ::poll(n ? fds : nullptr, n, deadline.slice());
    // The result of poll() is not needed: after readiness, a time-out or a signal alike, the port
    // is moved on and the caller tries again.
    port->pump();
    return 0;
}

} // namespace

void SETPORTIDLEFUNCTIONPTR(PortIdleFunction f) {
    gPortIdle = std::move(f);
}
void SETABORTXFERFUNCTIONPTR(AbortXferFunction g) {
    gAbortXfer = std::move(g);
}
const PortIdleFunction& portIdleFunction() {
    return gPortIdle;
}
const AbortXferFunction& abortXferFunction() {
    return gAbortXfer;
}

int readCharTimed(PORT* port, int32_t ms) {
    // The common case, a byte already waiting, costs no clock reading.
    port->pump();
    int c = port->readChar();
    if (c >= 0) return c;
    Deadline deadline(ms);
    for (;;) {
        // Asked only after a read found nothing, so bytes that came before the end are still
        // delivered. It comes before the deadline, so an ended line is told apart from a time-out
        // even with ms 0.
        if (port->ended()) return kCommGeneralError;
        if (deadline.expired()) return kCommTimeout;
        if (int r = waitStep(port, deadline, true); r < 0) return r;
        c = port->readChar();
        if (c >= 0) return c;
    }
}

namespace {

long blockTimed(PORT* port, uint8_t* buf, size_t count, int32_t ms, bool take) {
    // A read of no bytes could never give n > 0 and would wait out the whole limit.
    if (count == 0) return 0;
    Deadline deadline(ms);
    for (;;) {
        port->pump();
        long n = take ? port->readBuffer(buf, count) : port->peekBuffer(buf, count);
        if (n > 0) return n;
        if (port->ended()) return kCommGeneralError;
        if (deadline.expired()) return kCommTimeout;
        if (int r = waitStep(port, deadline, true); r < 0) return r;
    }
}

} // namespace

long readBufferTimed(PORT* port, uint8_t* buf, size_t count, int32_t ms) {
    return blockTimed(port, buf, count, ms, true);
}

long peekBufferTimed(PORT* port, uint8_t* buf, size_t count, int32_t ms) {
    return blockTimed(port, buf, count, ms, false);
}

void takeWaiting(PORT* port, size_t count) {
    uint8_t scratch[4096];
    while (count > 0) {
        // Never waits: 10000 waiting bytes can go as 4096, 4096 and 1808, and a count beyond what
        // waits ends at the first empty read.
        long n = port->readBuffer(scratch, std::min(count, sizeof scratch));
        if (n <= 0) return;
        count -= static_cast<size_t>(n);
    }
}

int writeBufferTimed(PORT* port, const uint8_t* buf, size_t count, int32_t ms) {
    Deadline deadline(ms);
    size_t done = 0;
    for (;;) {
        size_t taken = 0;
        int r = port->writeBuffer(buf + done, count - done, &taken);
        // A full queue may still have taken part: if 600 of 1000 bytes went, the next try starts
        // at byte 600. Success means the port accepted everything, not that its queue has emptied.
        done += taken;
        if (done == count) return 0;
        if (r < 0 && r != kCommQueueFull) return r; // the line is gone
        if (deadline.expired()) return kCommTimeout;
        if (int w = waitStep(port, deadline, false); w < 0) return w;
    }
}

int READSTRINGTIMED(PORT* port, char* buffer, int size, int terminator, int32_t ms) {
    if (!buffer || size <= 0) return kCommBufferTooSmall;
    Deadline deadline(ms);
    int used = 0;
    bool pendingCr = false; // a CR that may be the first half of CR LF
    buffer[0] = '\0';
    auto store = [&](char c) {
        // One place is kept for the NUL, so size 5 holds 4 characters. The NUL is rewritten after
        // each one, which leaves a valid string on every return.
        if (used >= size - 1) return false;
        buffer[used++] = c;
        buffer[used] = '\0';
        return true;
    };
    for (;;) {
        port->pump();
        int c = port->readChar();
        if (c < 0) {
            if (port->ended()) return kCommGeneralError;
            if (deadline.expired()) return kCommTimeout;
            if (int r = waitStep(port, deadline, true); r < 0) return r;
            continue;
        }
        if (terminator == -2) {
            // The held CR is settled by the byte after it: a, CR, b, CR, LF yields a, CR, b. With
            // CR, CR, LF the first CR is stored and the second ends the line.
            if (pendingCr) {
                if (c == '\n') return 0;
                if (!store('\r')) return kCommBufferTooSmall;
                pendingCr = false;
            }
            if (c == '\r') {
                pendingCr = true;
                continue;
            }
        } else if (c == terminator) {
            // The terminator is taken from the port but not stored. A negative one other than -2
            // matches no byte, so reading then goes on until the buffer is full or the wait ends.
            return 0;
        }
        if (!store(static_cast<char>(c))) return kCommBufferTooSmall;
    }
}

int WRITESTRINGTIMED(PORT* port, const char* text, int terminator, int32_t ms) {
    std::string whole = text ? text : "";
    if (terminator == -2)
        whole += "\r\n";
    else if (terminator >= 0)
        whole += static_cast<char>(terminator);
    return writeBufferTimed(port, reinterpret_cast<const uint8_t*>(whole.data()), whole.size(), ms);
}

int WRITECHARTIMED(PORT* port, int c, int32_t ms) {
    uint8_t b = static_cast<uint8_t>(c);
    return writeBufferTimed(port, &b, 1, ms);
}

// The port may be null, which makes this a plain sleep that still calls the idle function. With ms
// 0 it returns without calling it; with a negative ms only the idle function's negative result
// ends it.
int PORTKILLTIME(PORT* port, int32_t ms) {
    Deadline deadline(ms);
    while (!deadline.expired()) {
        if (gPortIdle) {
            int r = gPortIdle(port);
            if (r < 0) return r;
        }
        int wfd = port ? port->pollWriteFd() : -1;
        pollfd p{wfd, POLLOUT, 0};
        ::poll(wfd >= 0 ? &p : nullptr, wfd >= 0 ? 1 : 0, deadline.slice());
        if (port) port->pump();
    }
    return 0;
}

int GETCD(PORT* port) {
    // A null port, and a carrier() result of zero or below, count as no carrier.
    return port && port->carrier() > 0 ? 1 : 0;
}

int HMSETVERBOSEMODE(PORT* port, int on) {
    char text[] = {'A', 'T', 'V', static_cast<char>(on ? '1' : '0'), '\0'};
    // Only the command is sent; the modem's reply stays on the line for the caller to read.
    return WRITESTRINGTIMED(port, text, '\r', 1000);
}

int ISWHAT(int index, int what) {
    // Answers from the index alone, 0 to 3, without asking any device.
    return index >= 0 && index <= 3 && what == kWhatFifo ? 1 : 0;
}

int SET16550TRIGGERLEVEL(int) {
    return 0;
}

} // namespace mvx
