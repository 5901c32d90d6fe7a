#include "comm/kermit/kermit_link.h"

#include <algorithm>
#include <poll.h>

#include "comm/kermit/kermit_protocol.h"
#include "comm/kit/timed.h"

namespace mvx::kermit {

namespace {

// Waits are cut into slices so the abort poll and the carrier are asked
// often enough for Cancel to feel immediate.
constexpr int32_t kSliceMs = 50;

constexpr int32_t kMinTimeoutMs = 2000;
constexpr int32_t kMaxTimeoutMs = 10000;
// What a receiver asks its sender to wait for an answer, in seconds.
constexpr int kAnswerWaitSec = 2;

// A packet whose bytes stop coming this long is not coming whole: a burst
// of noise with a MARK in it can begin a "packet" of any length, which
// would otherwise hold both sides until a time-out.
constexpr auto kCutShort = std::chrono::milliseconds(500);

} // namespace

KermitSettings& kermitSettings() {
    static KermitSettings s;
    return s;
}

Link::Link(PORT* port, const KermitSettings& settings, XferMessageRoutine message,
           XferIdleRoutine idle, std::initializer_list<int> options)
    : port_(port), settings_(settings), message_(std::move(message)), idle_(std::move(idle)),
      buf_(65536) {
    for (int o : options) {
        if (o == 0) break;
        if (o == kOptAbortOnCarrierLoss) abortOnCarrierLoss_ = true;
    }
    settings_.maxPacket = std::clamp(settings_.maxPacket, 20, kMaxLongLen);
    settings_.window = std::clamp(settings_.window, 1, kMaxWindow);
    if (settings_.chkt < 1 || settings_.chkt > 3) settings_.chkt = 3;
    if (settings_.retries < 1) settings_.retries = 1;
    timeoutMs_ = settings_.timeoutMs > 0 ? settings_.timeoutMs : settings_.defaultTimeoutMs;
    // Until the Send-Init exchange: everything prefixed, type 1 checks.
    txPrefix.prefixAllControls();
    rxPrefix.prefixAllControls();
}

Link::~Link() {
    // What came after the last packet is the next reader's; the end of line
    // we asked the peer to close each packet with is the packet's own.
    if (bufPos_ < bufLen_ && buf_[bufPos_] == SendInit{}.EOL) ++bufPos_;
    takeWaiting(port_, bufPos_);
}

SendInit Link::mySendInit(bool receiving) const {
    SendInit s;
    s.MAXL = std::min(settings_.maxPacket, kMaxNormalLen);
    s.TIME = std::clamp((timeoutMs_ + 999) / 1000, 1, 94);
    if (receiving) s.TIME = std::min(s.TIME, kAnswerWaitSec);
    s.QBIN = settings_.eightBitLine ? 'Y' : QBIN;
    s.CHKT = static_cast<uint8_t>('0' + settings_.chkt);
    s.REPT = settings_.repeatCounts ? REPT : ' ';
    s.CAPAS = 0;
    if (settings_.attributes) s.CAPAS |= CAPAS_ATTRIBUTES;
    if (settings_.maxPacket > kMaxNormalLen) {
        s.CAPAS |= CAPAS_LONGPACKETS;
        s.setLongLength(settings_.maxPacket);
    }
    if (settings_.window > 1) s.CAPAS |= CAPAS_WINDOWS;
    s.WINDO = settings_.window;
    s.WHATAMI = WHATAMI_VALID | (settings_.streaming && port_->reliable() ? WHATAMI_STREAMING : 0);
    return s;
}

void Link::apply(const Negotiated& n) {
    neg = n;
    neg.sendMaxLen = std::min(n.sendMaxLen, settings_.maxPacket);
    tx.chkt = n.chkt;
    tx.npad = n.npad;
    tx.padc = n.padc;
    tx.eol = n.eol;
    rxChkt = n.chkt;
    txPrefix.qctl = n.myQctl;
    txPrefix.qbin = n.qbin;
    txPrefix.rept = n.rept;
    // A peer that needs 8-bit prefixing sits on a line that is particular
    // about control characters too.
    if (settings_.prefixAllControls || !settings_.eightBitLine || n.qbin)
        txPrefix.prefixAllControls();
    else
        txPrefix.prefixLinkControls(n.eol);
    rxPrefix.qctl = n.theirQctl;
    rxPrefix.qbin = n.qbin;
    rxPrefix.rept = n.rept;
    // The wait the peer asks for, within bounds: a shorter one would give
    // up on a long packet still under way, a longer one leaves a lost
    // packet unrepaired (and a dead line unnoticed) for too long.
    if (settings_.timeoutMs <= 0)
        timeoutMs_ = std::clamp(n.timeoutSec * 1000, kMinTimeoutMs, kMaxTimeoutMs);
}

int Link::sendRaw(const std::string& w) {
    // Written piecewise rather than with one long timed write, so that the
    // abort poll is asked while a held-up line (flow control, a full pty)
    // keeps the packet from leaving.
    const auto* p = reinterpret_cast<const uint8_t*>(w.data());
    size_t done = 0;
    auto moved = std::chrono::steady_clock::now();
    for (;;) {
        if (int r = poll(); r < 0) return r;
        size_t taken = 0;
        int r = port_->writeBuffer(p + done, w.size() - done, &taken);
        done += taken;
        if (done == w.size()) return 0;
        auto now = std::chrono::steady_clock::now();
        if (taken) moved = now;
        // An ended stream is gone for good. A low carrier is not, unless
        // option 1006 says so (poll() above): many cables carry no DCD.
        if ((r < 0 && r != kCommQueueFull) || port_->ended()) return lineGone();
        if (now - moved > std::chrono::milliseconds(settings_.writeTimeoutMs))
            return fail(kXferLineError, "The line does not take output", false);
        if (PortIdleFunction f = portIdleFunction())
            if (int v = f(port_); v < 0) return fail(v, "Transfer aborted...");
        pollfd pf{port_->pollWriteFd(), POLLOUT, 0};
        ::poll(pf.fd >= 0 ? &pf : nullptr, pf.fd >= 0 ? 1 : 0, 10);
        port_->pump();
    }
}

int Link::lineGone() {
    return abortOnCarrierLoss_ ? fail(kXferCarrierLost, "Carrier lost", false)
                               : fail(kXferLineError, "The line is closed", false);
}

int Link::send(int seq, uint8_t type, std::string_view data) {
    return sendRaw(wire(seq, type, data));
}

int Link::poll() {
    if (AbortXferFunction f = abortXferFunction()) {
        if (int st = f(&xfer); st != 0) {
            fail(st, "Transfer aborted...");
            return st;
        }
    }
    if (abortOnCarrierLoss_ && port_->carrier() <= 0) {
        fail(kXferCarrierLost, "Carrier lost", false);
        return kXferCarrierLost;
    }
    return 0;
}

int Link::receive(Packet& out, int32_t ms) {
    cutShort_ = false;
    // No wait runs past the bound of silence.
    if (ms > 0) {
        const auto unheard = std::chrono::milliseconds(settings_.silenceMs) - silent_;
        ms = static_cast<int32_t>(std::clamp<int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(unheard).count(), 1, ms));
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(ms);
    for (;;) {
        while (bufPos_ < bufLen_ || reader_.ready()) {
            if (!reader_.ready()) {
                bufPos_ += reader_.feed(buf_.data() + bufPos_, bufLen_ - bufPos_);
                if (!reader_.ready()) break;
            }
            uint8_t type = reader_.readyType();
            int chkt = type == kSendInit || type == kInitInfo ? 1 : rxChkt;
            if (reader_.take(chkt, out)) return kGot;
            return kCorrupt;
        }
        if (int r = poll(); r < 0) return r;
        const auto now = std::chrono::steady_clock::now();
        if (reader_.partial() && now - lastByte_ >= kCutShort) {
            reader_.abandon();
            cutShort_ = true;
            return kCorrupt;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (left <= 0 && ms > 0) return silence(start);
        int32_t slice = static_cast<int32_t>(std::clamp<long long>(left, 0, kSliceMs));
        // Looked at, and taken from the port only once it is used up.
        takeWaiting(port_, bufLen_);
        bufPos_ = bufLen_ = 0;
        long n = peekBufferTimed(port_, buf_.data(), buf_.size(), slice);
        if (n > 0) {
            bufPos_ = 0;
            bufLen_ = static_cast<size_t>(n);
            silent_ = {};
            lastByte_ = std::chrono::steady_clock::now();
            // On a line with parity the eighth bit is the parity bit, not data.
            if (!settings_.eightBitLine)
                for (size_t i = 0; i < bufLen_; ++i) buf_[i] &= 0x7F;
            continue;
        }
        if (n != kCommTimeout) {
            if (port_->ended()) return lineGone();
            // The port idle function asked to stop.
            return fail(static_cast<int>(n), "Transfer aborted...");
        }
        if (ms <= 0) return kNothing;
    }
}

int Link::silence(std::chrono::steady_clock::time_point since) {
    silent_ += std::chrono::steady_clock::now() - since;
    // The waits of both engines add up here: however they count their
    // tries, a peer silent for that long is gone.
    if (silent_ < std::chrono::milliseconds(settings_.silenceMs)) return kNothing;
    return fail(kXferTimeout, silenceMessage(settings_.silenceMs), false);
}

int Link::fail(int code, const std::string& text, bool tellPeer) {
    if (tellPeer) {
        std::string w = wire(0, kError, encodeField(txPrefix, text));
        w += "\x03\x03\x03";
        // Best effort, and short: the line may be what failed.
        writeBufferTimed(port_, reinterpret_cast<const uint8_t*>(w.data()), w.size(), 500);
    }
    message(text);
    return code;
}

int Link::peerError(const Packet& p) {
    std::string text;
    decodeData(rxPrefix, p.data, text);
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](char c) { return static_cast<unsigned char>(c) < 32; }),
               text.end());
    if (text.size() > 200) text.resize(200);
    return fail(kXferCancelled, "Remote error: " + text, false);
}

void Link::report(bool force) {
    if (!idle_) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - lastReport_ < std::chrono::milliseconds(50)) return;
    lastReport_ = now;
    xfer.fileName = fileName.empty() ? nullptr : fileName.c_str();
    idle_(&xfer);
}

} // namespace mvx::kermit
