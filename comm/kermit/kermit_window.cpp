#include "comm/kermit/kermit_window.h"

#include <algorithm>
#include <cstring>

#include "comm/kermit/kermit_protocol.h"

namespace mvx::kermit {

namespace {

// A receiver quiet this long before it asks again has been waiting for us:
// nothing of ours is still on its way to it.
constexpr auto kStuck = std::chrono::seconds(1);

} // namespace

SendWindow::SendWindow(Link& link, SentFile& file, int& seq)
    : link_(link), file_(file), seq_(seq), maxWindow_(static_cast<size_t>(link.neg.window)),
      lastHeard_(Clock::now()),
      capacity_(static_cast<size_t>(dataCapacity(link.neg.sendMaxLen, link.tx.chkt))),
      smallest_(std::min<size_t>(capacity_, 80)), target_(capacity_) {
    chunk_.resize(std::max<size_t>(capacity_ * 8, 1 << 16));
}

int SendWindow::fill() {
    if (eof_ || have_ - pos_ >= capacity_ * 2) return 0;
    std::memmove(chunk_.data(), chunk_.data() + pos_, have_ - pos_);
    have_ -= pos_;
    pos_ = 0;
    while (have_ < chunk_.size()) {
        long n = file_.read(offset_, reinterpret_cast<uint8_t*>(chunk_.data() + have_),
                            chunk_.size() - have_);
        if (n < 0) return link_.fail(kXferFileError, "Cannot read " + link_.fileName);
        if (n == 0) {
            eof_ = true;
            break;
        }
        have_ += static_cast<size_t>(n);
        offset_ += n;
    }
    return 0;
}

int SendWindow::transmit(Slot& s) {
    s.sent = ++transmissions_;
    return link_.sendRaw(s.wire);
}

std::string SendWindow::nextPacket(size_t& bytes) {
    std::string data;
    size_t next =
        encodeData(link_.txPrefix, std::string_view(chunk_.data(), have_), pos_, target_, data);
    bytes = next - pos_;
    pos_ = next;
    std::string wire = link_.wire(seq_, kData, data);
    seq_ = (seq_ + 1) & 63;
    return wire;
}

int SendWindow::sendNew() {
    while (interrupt_ == Interrupt::None && window_.size() < maxWindow_) {
        if (int r = fill(); r < 0) return r;
        if (pos_ >= have_) break;
        const int seq = seq_;
        size_t bytes = 0;
        std::string wire = nextPacket(bytes);
        window_.push_back(Slot{seq, std::move(wire), bytes});
        if (int r = transmit(window_.back()); r < 0) return r;
    }
    return 0;
}

int SendWindow::stream() {
    XFER& x = link_.xfer;
    for (;;) {
        Packet p;
        for (int r; (r = link_.receive(p, 0)) != Link::kNothing;) {
            if (r < 0) return r;
            if (r == Link::kGot && p.type == kError) return link_.peerError(p);
            // A receiver that complains lost something: a line that should
            // lose nothing does, and no packet is kept to send again.
            if (r == Link::kCorrupt || p.type == kNak)
                return link_.fail(kXferProtocolError, "The line lost data while streaming");
            if (p.type == kAck && !p.data.empty() && p.data[0] == 'X') interrupt_ = Interrupt::File;
            if (p.type == kAck && !p.data.empty() && p.data[0] == 'Z')
                interrupt_ = Interrupt::Batch;
        }
        if (interrupt_ != Interrupt::None) return 0;
        if (int r = fill(); r < 0) return r;
        if (pos_ >= have_) return 0;
        size_t bytes = 0;
        if (int r = link_.sendRaw(nextPacket(bytes)); r < 0) return r;
        x.bytesDone += static_cast<int32_t>(bytes);
        link_.report(false);
    }
}

bool SendWindow::room() const {
    return interrupt_ == Interrupt::None && window_.size() < maxWindow_ && pos_ < have_;
}

void SendWindow::trouble() {
    link_.countError();
    target_ = std::max(smallest_, target_ / 2);
    good_ = 0;
}

int SendWindow::resendFront(bool stuck, int outOfTries) {
    for (Slot& s : window_) {
        if (s.acked) continue;
        if (++s.tries > link_.retries())
            return link_.fail(outOfTries,
                              outOfTries == kXferTimeout
                                  ? "No answer from the receiver"
                                  : "Too many errors on packet " + std::to_string(s.seq));
        if (int r = transmit(s); r < 0) return r;
        if (stuck) recovery_ = transmissions_;
        return 0;
    }
    return 0;
}

int SendWindow::repairGap() {
    if (!recovery_ || window_.empty() || window_.front().acked || window_.front().sent >= recovery_)
        return 0;
    link_.countError();
    return resendFront(false);
}

void SendWindow::ackedFront() {
    XFER& x = link_.xfer;
    while (!window_.empty() && window_.front().acked) {
        x.bytesDone += static_cast<int32_t>(window_.front().bytes);
        window_.pop_front();
    }
    link_.report(false);
}

int SendWindow::onAck(const Packet& p) {
    auto it =
        std::find_if(window_.begin(), window_.end(), [&](const Slot& s) { return s.seq == p.seq; });
    if (it == window_.end()) {
        // Without windows, an ACK of the packet before the one out is the
        // receiver's NAK of a damaged copy; any other is a late one.
        if (maxWindow_ == 1 && !window_.empty() && p.seq == ((window_.front().seq + 63) & 63)) {
            trouble();
            return resendFront(false);
        }
        return 0;
    }
    it->acked = true;
    if (++good_ >= 4 && target_ < capacity_) {
        target_ = std::min(capacity_, target_ * 2);
        good_ = 0;
    }
    if (!p.data.empty() && p.data[0] == 'X') interrupt_ = Interrupt::File;
    if (!p.data.empty() && p.data[0] == 'Z') interrupt_ = Interrupt::Batch;
    // Answers come in the order the packets went: an older packet still
    // unanswered when a later one is was lost, or its NAK was. It goes
    // again now instead of after a whole time-out.
    for (Slot& s : window_) {
        if (&s == &*it) break;
        if (s.acked || s.sent > it->sent) continue;
        link_.countError();
        if (++s.tries > link_.retries())
            return link_.fail(kXferTooManyErrors,
                              "Too many errors on packet " + std::to_string(s.seq));
        if (int r = transmit(s); r < 0) return r;
    }
    ackedFront();
    return 0;
}

int SendWindow::onNak(const Packet& p, bool stuck) {
    trouble();
    auto it =
        std::find_if(window_.begin(), window_.end(), [&](const Slot& s) { return s.seq == p.seq; });
    if (it != window_.end()) {
        if (it->acked) return 0;
        if (++it->tries > link_.retries())
            return link_.fail(kXferTooManyErrors,
                              "Too many errors on packet " + std::to_string(p.seq));
        if (int r = transmit(*it); r < 0) return r;
        if (stuck && it == window_.begin()) recovery_ = transmissions_;
        return 0;
    }
    if (window_.empty()) return 0;
    if (maxWindow_ == 1 && p.seq == seq_) {
        // Without windows a NAK for the next packet acknowledges this one.
        for (Slot& s : window_) s.acked = true;
        ackedFront();
        return 0;
    }
    // A windowed receiver NAKs ahead of what it holds when it waits, or when
    // what came was too damaged to tell: it still lacks the oldest packet
    // not answered. A NAK from before the window is a late one.
    if (((p.seq - window_.front().seq + 64) & 63) <= kMaxWindow) return resendFront(stuck);
    return 0;
}

int SendWindow::onAnswer(const Packet& p, bool stuck) {
    if (p.type == kError) return link_.peerError(p);
    if (p.type == kAck) return onAck(p);
    if (p.type == kNak) return onNak(p, stuck);
    return 0;
}

int SendWindow::run() {
    if (link_.neg.streaming) return stream();
    for (;;) {
        if (int r = sendNew(); r < 0) return r;
        if (window_.empty() && (pos_ >= have_ || interrupt_ != Interrupt::None)) return 0;
        const bool more = room();
        // Answers that wait are taken first: the next gap of a repair is
        // judged once none is left. With room in the window nothing is
        // waited for.
        Packet p;
        int r = link_.receive(p, 0);
        if (r == Link::kNothing) {
            if (int g = repairGap(); g < 0) return g;
            if (more) continue;
            r = link_.receive(p, link_.timeoutMs());
        }
        if (r < 0) return r;
        if (r == Link::kNothing) {
            // Silence for a whole time-out: the receiver waits as well.
            trouble();
            if (int w = resendFront(true, kXferTimeout); w < 0) return w;
            continue;
        }
        const auto now = Clock::now();
        const bool stuck = now - lastHeard_ >= kStuck;
        lastHeard_ = now;
        if (r == Link::kCorrupt) {
            trouble();
            // With nothing more to send, a damaged answer (most likely the
            // receiver asking again) has the oldest unanswered packet go
            // again now; while there is room, the answers still to come tell.
            if (!more)
                if (int w = resendFront(stuck); w < 0) return w;
            continue;
        }
        if (int a = onAnswer(p, stuck); a < 0) return a;
    }
}

} // namespace mvx::kermit
