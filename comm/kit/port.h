#pragma once
// The port record of the serial kit: one open line (serial device, byte
// stream or virtual modem) with its status and its operations in the kit's
// slot order. Every backend implements this interface; callers only ever
// hold a PORT*.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace mvx {

// Kit result codes (COMMERRORNAME gives their texts).
enum : int16_t {
    kCommSuccess = 0,
    kCommGeneralError = -1,
    kCommInvalidPort = -2,
    kCommInUse = -3,
    kCommNoMemory = -5,
    kCommNoData = -8, // read char: nothing waits; timed calls: time-out
    kCommTimeout = -8,
    kCommQueueFull = -9, // write char / write buffer: not all fitted
    kCommNo8250 = -14,
    kCommIllegalBaud = -25,
    kCommIllegalParity = -26,
    kCommIllegalWordLength = -27,
    kCommIllegalStopBits = -28,
    kCommBufferTooSmall = -31, // READSTRINGTIMED: the line does not fit
};

const char* COMMERRORNAME(int code);
struct PORT;
// COMMERRORNAME of the port's status, followed by its reason in brackets
// when there is one: "Invalid port (/dev/ttyS1: no such device)".
std::string commErrorText(const PORT& port);
// What the user is told when a port does not open: "Error opening port:
// In use" and a line end; given the port, with its reason (commErrorText).
std::string portOpenErrorText(int status);
std::string portOpenErrorText(const PORT& port);

// modemStatus() bits, as the UART's modem status register.
enum : int {
    kModemStatusCts = 0x10,
    kModemStatusDsr = 0x20,
    kModemStatusRing = 0x40,
    kModemStatusDcd = 0x80,
};

struct PORT {
    virtual ~PORT() = default;

    // Signed status: negative = the last error, 0 after a good open.
    int16_t status = 0;
    // What the system said about that error when the kit code cannot say it
    // ("/dev/ttyUSB0: no such device", "Connection refused"); else empty.
    std::string reason;

    // --- operations, in slot order ---------------------------------------
    // Slots with a body here are those a line without them can do nothing
    // for (a byte stream has no speed, no modem lines, no break): they
    // answer success and change nothing. A backend overrides what it has.
    virtual int readChar() = 0; // byte 0..255, or kCommNoData
    virtual int peekChar() = 0; // as readChar, leaves it waiting
    virtual int writeChar(uint8_t c) { return writeBuffer(&c, 1); } // 0, or kCommQueueFull
    virtual int close() = 0;                                        // drops DTR and RTS
    virtual int setParameters(int32_t baud, char parity, int dataBits, int stopBits) {
        (void)baud, (void)parity, (void)dataBits, (void)stopBits;
        return 0;
    }
    virtual int useXonXoff(int) { return 0; }
    virtual int useRtsCts(int) { return 0; }
    virtual int useDtrDsr(int) { return 0; }
    virtual int setDtr(int) { return 0; }
    virtual int setRts(int) { return 0; }
    virtual long txFree() = 0;
    virtual long txUsed() = 0;
    virtual long rxFree() = 0;
    virtual long rxUsed() = 0;
    virtual int flushTxBuffer() = 0;
    // Queues as much of buf as fits; *written (when given) receives the count
    // taken. Returns 0 when all fitted, else kCommQueueFull.
    virtual int writeBuffer(const uint8_t* buf, size_t count, size_t* written = nullptr) = 0;
    virtual long readBuffer(uint8_t* buf, size_t count) = 0; // bytes read, 0 when none
    virtual int dumpStatus() { return 0; }
    virtual int sendBreak(int) { return 0; }
    // kModemStatus* bits; without modem lines, CTS, DSR and DCD follow the
    // carrier.
    virtual int modemStatus() {
        return carrier() > 0 ? kModemStatusCts | kModemStatusDsr | kModemStatusDcd : 0;
    }
    virtual int lineStatus() { return 0; }
    virtual int clearLineStatus() { return 0; }
    virtual int unsupported() { return kCommGeneralError; }
    virtual int clearStatus() {
        status = 0;
        reason.clear();
        return 0;
    }

    // --- beyond the slots: what the host needs to read in blocks -----------
    // Copies up to count of the bytes that wait into buf without taking
    // them (readBuffer takes them after); 0 when none waits. Lets a reader
    // look at a whole block and take only the part before a point where
    // someone else must read on: the main loop before a transfer's start,
    // the transfer engines before what follows the session's end. Backends
    // without a receive buffer of their own show one byte at a time, which
    // is right but slow for an engine.
    virtual long peekBuffer(uint8_t* buf, size_t count) {
        if (count == 0) return 0;
        const int c = peekChar();
        if (c < 0 || c > 255) return 0;
        buf[0] = static_cast<uint8_t>(c);
        return 1;
    }

    // --- beyond the slots: file transfers ----------------------------------
    // A file transfer runs on the line (see TransferRun): a backend that
    // paces what it hands the host to the line's speed hands it over at full
    // speed until the transfer ends.
    virtual void setTransferRunning(bool running) { (void)running; }

    // --- beyond the slots: what the host needs to wait without spinning ----
    // A descriptor that polls readable when bytes may wait (or -1). The
    // window program hands it to its event loop; timed calls poll it.
    virtual int pollFd() const = 0;
    // A descriptor that polls writable when queued output can move on (or
    // -1 when writes never wait on a descriptor).
    virtual int pollWriteFd() const { return -1; }
    // Moves queued output towards the line; called by the timed calls while
    // they wait. Backends that write straight through need not override it.
    virtual void pump() {}
    // Waits until output is queued no more or ms passed (-1: no limit).
    virtual int drain(int ms) = 0;
    // > 0 while carrier is up.
    virtual int carrier() = 0;
    // True when the line itself delivers every byte intact and in order (a
    // TCP connection, a pipe, a local pty): a transfer may then stream
    // without waiting for acknowledgements. A serial device can lose or
    // damage bytes and says no.
    virtual bool reliable() const { return true; }
    // True once no byte can ever arrive again and none waits (a stream
    // closed by its peer); timed reads then end at once instead of running
    // out their time. A modem's lost carrier is no end: the modem says so.
    virtual bool ended() { return false; }
};

using PortPtr = std::unique_ptr<PORT>;

// How long transfers have run in this process, on all lines together, and
// whether one runs now: the account of how much of a session went into
// moving files, which the benchmarks report.
struct TransferClock {
    std::atomic<int64_t> totalNs{0};
    std::atomic<int> runs{0};
    std::atomic<int> running{0};
    static TransferClock& instance() {
        static TransferClock clock;
        return clock;
    }
};

// Held by a transfer engine for its whole run on a port: the port knows a
// transfer runs, so that it is never slowed to a modem's pace, and the
// transfer clock counts the run (the outermost one, where runs nest).
class TransferRun {
public:
    explicit TransferRun(PORT* port) : port_(port), start_(std::chrono::steady_clock::now()) {
        if (port_) port_->setTransferRunning(true);
        ++TransferClock::instance().running;
    }
    ~TransferRun() {
        if (port_) port_->setTransferRunning(false);
        TransferClock& clock = TransferClock::instance();
        if (--clock.running == 0) {
            clock.totalNs += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - start_)
                                 .count();
            ++clock.runs;
        }
    }
    TransferRun(const TransferRun&) = delete;
    TransferRun& operator=(const TransferRun&) = delete;

private:
    PORT* port_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace mvx
