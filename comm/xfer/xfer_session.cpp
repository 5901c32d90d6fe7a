#include "comm/xfer/xfer_session.h"

#include <algorithm>
#include <cstring>
#include <poll.h>

#include "comm/kit/timed.h"

namespace mvx {

namespace {

constexpr size_t kRxCapacity = 64 * 1024;
// Output handed to the port in pieces of this size, so the abort poll runs
// between them even on a slow line.
constexpr size_t kWriteChunk = 32 * 1024;
// A sender keeps at most about this much queued in the port.
constexpr long kTxHighWater = 32 * 1024;
// The longest single wait: the abort poll and carrier check run at least
// this often.
constexpr int32_t kPollSliceMs = 50;
constexpr auto kIdleInterval = std::chrono::milliseconds(50);

} // namespace

XferOptions XferOptions::parse(std::initializer_list<int> options) {
    XferOptions o;
    for (int v : options) {
        if (v == 0) break;
        switch (v) {
        case kOptAbortOnCarrierLoss: o.abortOnCarrierLoss = true; break;
        case kOptYmodemG: o.ymodemG = true; break;
        case kOptZmodemResume: o.resume = true; break;
        case kOptZmodemPauseForDisk: o.pauseForDisk = true; break;
        default: break; // options of other engines
        }
    }
    return o;
}

XferLimits& xferLimits() {
    static XferLimits limits;
    return limits;
}

XferSession::XferSession(PORT* port, XferMessageRoutine message, XferIdleRoutine idle,
                         std::initializer_list<int> options)
    : port_(port), message_(std::move(message)), idle_(std::move(idle)),
      options_(XferOptions::parse(options)), limits_(xferLimits()), rx_(kRxCapacity) {
    tx_.reserve(2 * kWriteChunk);
}

XferSession::~XferSession() {
    settle(rxPos_);
}

void XferSession::settle(size_t used) {
    takeWaiting(port_, used);
    rxPos_ = rxLen_ = 0;
}

int XferSession::fatal(int code) {
    if (fatal_) return fatal_;
    // A failed read or write on a line that went down is the carrier loss.
    if (code != kXferAborted && port_->carrier() <= 0) {
        code = options_.abortOnCarrierLoss ? kXferCarrierLost : kXferLineError;
        message(code == kXferCarrierLost ? "Carrier lost" : "The line closed");
    }
    fatal_ = code;
    return fatal_;
}

int XferSession::check() {
    if (fatal_) return fatal_;
    if (AbortXferFunction abort = abortXferFunction()) {
        if (int r = abort(&xfer_); r != 0) {
            fatal_ = r < 0 ? r : kXferAborted;
            message("Transfer aborted...");
            cancelPeer();
            return fatal_;
        }
    }
    if (options_.abortOnCarrierLoss && port_->carrier() <= 0) {
        fatal(kXferCarrierLost);
        message("Carrier lost");
        return fatal_;
    }
    return 0;
}

int XferSession::fill(int32_t ms) {
    if (int r = flush(); r < 0) return r;
    settle(rxLen_);
    // No wait runs past the bound of silence.
    const auto unheard = std::chrono::milliseconds(limits_.silenceMs) - silent_;
    ms = static_cast<int32_t>(
        std::clamp<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(unheard).count(), 0, ms));
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(ms);
    for (;;) {
        if (int r = check(); r < 0) return r;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        int32_t slice = static_cast<int32_t>(std::clamp<long long>(left, 0, kPollSliceMs));
        long n = peekBufferTimed(port_, rx_.data(), rx_.size(), slice);
        if (n > 0) {
            rxLen_ = static_cast<size_t>(n);
            rxPos_ = 1;
            silent_ = {};
            return rx_[0];
        }
        if (n != kCommTimeout && n < 0) return fatal(static_cast<int>(n));
        if (left <= 0) {
            if (options_.abortOnCarrierLoss || port_->carrier() > 0) {
                // The waits of every engine add up here: a peer that said
                // nothing for that long is gone, whatever the engine would
                // still try.
                silent_ += std::chrono::steady_clock::now() - start;
                if (silent_ < std::chrono::milliseconds(limits_.silenceMs)) return kXferTimeout;
                message(silenceMessage(limits_.silenceMs));
                return fatal(kXferTimeout);
            }
            // A stream that closed will never answer.
            return fatal(kXferLineError);
        }
    }
}

bool XferSession::available() {
    if (rxPos_ < rxLen_) return true;
    settle(rxLen_);
    long n = port_->peekBuffer(rx_.data(), rx_.size());
    if (n <= 0) return false;
    rxLen_ = static_cast<size_t>(n);
    rxPos_ = 0;
    silent_ = {};
    return true;
}

void XferSession::purge(int32_t quietMs) {
    settle(rxLen_);
    while (port_->readBuffer(rx_.data(), rx_.size()) > 0) {
    }
    if (quietMs <= 0) return;
    // Until the line is quiet for quietMs, but never longer than a few
    // times that: endless noise must not hold the transfer here.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * quietMs);
    while (std::chrono::steady_clock::now() < until) {
        long n = readBufferTimed(port_, rx_.data(), rx_.size(), quietMs);
        if (n <= 0) break;
    }
    rxPos_ = rxLen_ = 0;
}

void XferSession::put(const char* text) {
    put(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

int XferSession::flush() {
    if (fatal_) {
        tx_.clear();
        return fatal_;
    }
    size_t done = 0;
    while (done < tx_.size()) {
        size_t n = std::min(kWriteChunk, tx_.size() - done);
        int r = writeBufferTimed(port_, tx_.data() + done, n, limits_.writeTimeoutMs);
        if (r < 0) {
            tx_.clear();
            return fatal(r == kCommTimeout ? kXferLineError : r);
        }
        done += n;
        if (done < tx_.size()) {
            if (int c = check(); c < 0) {
                tx_.clear();
                return c;
            }
        }
    }
    tx_.clear();
    return 0;
}

int XferSession::flushAndThrottle() {
    if (int r = flush(); r < 0) return r;
    auto start = std::chrono::steady_clock::now();
    while (port_->txUsed() > kTxHighWater) {
        if (int r = check(); r < 0) return r;
        // Refill as soon as the line takes more, not only once it is empty.
        if (int wfd = port_->pollWriteFd(); wfd >= 0) {
            pollfd p{wfd, POLLOUT, 0};
            ::poll(&p, 1, kPollSliceMs / 5);
            port_->pump();
        } else {
            port_->drain(static_cast<int>(kPollSliceMs / 5));
        }
        if (std::chrono::steady_clock::now() - start >
            std::chrono::milliseconds(limits_.writeTimeoutMs))
            return fatal(kXferLineError);
    }
    return 0;
}

void XferSession::discardOutput() {
    tx_.clear();
    port_->flushTxBuffer();
}

void XferSession::drain(int32_t ms) {
    if (!tx_.empty()) {
        int32_t keep = limits_.writeTimeoutMs;
        limits_.writeTimeoutMs = ms;
        int saved = fatal_;
        fatal_ = 0; // the last words go out even after a failure
        flush();
        fatal_ = saved;
        limits_.writeTimeoutMs = keep;
    }
    port_->drain(ms);
}

void XferSession::startFile(const std::string& name, int32_t length, int32_t time) {
    name_ = name;
    xfer_.fileName = name_.c_str();
    xfer_.fileLength = length;
    xfer_.fileTime = time;
    xfer_.bytesDone = 0;
    progress(0, true);
}

void XferSession::progress(int64_t done, bool force) {
    xfer_.bytesDone = static_cast<int32_t>(std::min<int64_t>(done, INT32_MAX));
    if (!idle_) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - lastIdle_ < kIdleInterval) return;
    lastIdle_ = now;
    idle_(&xfer_);
}

void XferSession::addError() {
    if (xfer_.errorCount < INT16_MAX) ++xfer_.errorCount;
}

void XferSession::message(const std::string& text) {
    if (message_) message_(text.c_str());
}

int XferSession::fail(int code, const std::string& text) {
    // Once the line has failed (or the user aborted), whatever the engine
    // met afterwards (tries run out against a dead line) is not the reason.
    if (code < 0 && fatal_ && code != fatal_) return fail(fatal_, xferErrorName(fatal_));
    message(text);
    return code;
}

void XferSession::cancelPeer() {
    static const uint8_t kCancel[] = {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18,
                                      8,    8,    8,    8,    8,    8,    8,    8};
    tx_.clear();
    writeBufferTimed(port_, kCancel, sizeof kCancel, 1000);
    port_->drain(1000);
}

} // namespace mvx
