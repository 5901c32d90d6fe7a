#pragma once
// What every engine shares: the options of the call, buffered line I/O
// with deadlines, the abort poll and the carrier check, the XFER record and
// the two callbacks.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "comm/kit/port.h"
#include "comm/kit/xfer.h"
#include "comm/xfer/transfers.h"

namespace mvx {

struct XferOptions {
    bool abortOnCarrierLoss = false;
    bool ymodemG = false;
    bool resume = false;
    bool pauseForDisk = false;
    static XferOptions parse(std::initializer_list<int> options);
};

class XferSession {
public:
    XferSession(PORT* port, XferMessageRoutine message, XferIdleRoutine idle,
                std::initializer_list<int> options);
    // Takes from the port only the input the engine used: what came after
    // the end of the session still waits there for the next reader.
    ~XferSession();
    XferSession(const XferSession&) = delete;
    XferSession& operator=(const XferSession&) = delete;

    const XferOptions& options() const { return options_; }
    const XferLimits& limits() const { return limits_; }

    // --- input --------------------------------------------------------
    // One byte within ms: 0..255, or a negative code (kXferTimeout, or a
    // fatal code that also ends the transfer, see failed()).
    int get(int32_t ms) {
        if (rxPos_ < rxLen_) return rx_[rxPos_++];
        return fill(ms);
    }
    // Gives back the byte get() returned last.
    void unget() {
        if (rxPos_ > 0) --rxPos_;
    }
    // Whether a byte waits now (reads what the port holds, never waits).
    bool available();
    // Drops everything that waits now, and what arrives within quietMs.
    void purge(int32_t quietMs = 0);

    // --- output -------------------------------------------------------
    void put(uint8_t c) { tx_.push_back(c); }
    void put(const uint8_t* data, size_t count) { tx_.insert(tx_.end(), data, data + count); }
    void put(const char* text);
    std::vector<uint8_t>& txBuffer() { return tx_; }
    // Hands everything put so far to the port; 0 or a fatal code.
    int flush();
    // As flush, then waits until the port's own queue is short, so that a
    // sender never runs far ahead of the line (error recovery would have to
    // wait for all of it).
    int flushAndThrottle();
    // Drops output not yet on the line (data a receiver asked to repeat).
    void discardOutput();
    // Waits until the output has left (at the end of a transfer).
    void drain(int32_t ms);

    // --- the abort poll and carrier ------------------------------------
    // 0, or the fatal code that ends the transfer.
    int check();
    // The first fatal code met (abort, carrier, line), or 0.
    int failed() const { return fatal_; }

    // --- the record and the callbacks ------------------------------------
    XFER& xfer() { return xfer_; }
    void startFile(const std::string& name, int32_t length, int32_t time);
    void progress(int64_t done, bool force = false);
    void addError();
    void message(const std::string& text);
    // The message routine as the caller gave it (for the file layer).
    const XferMessageRoutine& messageRoutine() const { return message_; }
    // Message, then the code (for "return fail(...)"). A failure after a
    // fatal one (failed()) gives that one instead.
    int fail(int code, const std::string& text);
    // Sends the cancel sequence (CAN x8 + BS x8) and drains it.
    void cancelPeer();

private:
    int fill(int32_t ms);
    // Takes the first `used` bytes of the block from the port; the block is
    // then empty.
    void settle(size_t used);
    int fatal(int code);

    PORT* port_;
    TransferRun run_{port_}; // the line runs at full speed while the session lives
    XferMessageRoutine message_;
    XferIdleRoutine idle_;
    XferOptions options_;
    XferLimits limits_;
    XFER xfer_;
    std::string name_;
    // What waits at the port, looked at in one block but not taken from it
    // (see peekBufferTimed): rxPos_ bytes of it used so far.
    std::vector<uint8_t> rx_;
    size_t rxPos_ = 0;
    size_t rxLen_ = 0;
    std::vector<uint8_t> tx_;
    int fatal_ = 0;
    std::chrono::steady_clock::duration silent_{}; // waited since the peer's last byte
    std::chrono::steady_clock::time_point lastIdle_{};
};

} // namespace mvx
