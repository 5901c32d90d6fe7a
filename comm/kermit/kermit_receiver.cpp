// The receiving side. Packets are taken in the sliding window: a packet
// ahead of the next expected one is kept, the gap is NAKed so the sender
// repeats only what was lost, and packets are acted on strictly in
// sequence. D packets are acknowledged as they arrive; the others once
// acted on, since their acknowledgement carries the answer.

#include <algorithm>
#include <array>
#include <optional>

#include "comm/files/download_dir.h"
#include "comm/files/received_file.h"
#include "comm/files/safe_name.h"
#include "comm/kermit/kermit.h"
#include "comm/kermit/kermit_attributes.h"
#include "comm/kermit/kermit_link.h"
#include "comm/kermit/kermit_protocol.h"

namespace mvx {

namespace kermit {
namespace {

class Receiver {
public:
    Receiver(Link& link, DownloadDir& dir) : link_(link), partial_(dir) {}
    int run();

private:
    struct Slot {
        bool have = false;
        bool acked = false;
        Packet packet;
    };
    int receiveInit();
    int onPacket(const Packet& p);
    // Acts on the packet at the window's bottom; fills the acknowledgement.
    int act(const Packet& p, std::string& ack);
    int ack(int seq, std::string_view data);
    int nak(int seq);
    int deliver();

    int onFileHeader(const Packet& p, std::string& ack);
    int onAttributes(const Packet& p, std::string& ack);
    int onData(const Packet& p, std::string& ack);
    int onStreamedData(const Packet& p);
    int onEof(const Packet& p);

    Link& link_;
    std::array<Slot, 64> slots_{};
    std::array<std::string, 64> lastAck_{}; // to answer a repeated packet the same way
    std::string initAck_;
    // NAKed and not arrived since: a gap seen later need not ask again.
    std::array<bool, 64> naked_{};
    int bottom_ = 1;  // next packet to act on
    int highest_ = 0; // highest packet seen in the window
    bool done_ = false;
    int files_ = 0;

    // The current file.
    enum class FileState { None, Open, Refused };
    FileState state_ = FileState::None;
    ReceivedFile partial_;
    std::string name_;
    int64_t bytes_ = 0;
    std::optional<int64_t> announced_;
    int64_t mtime_ = -1;
    bool text_ = false;
    bool pendingCr_ = false;
    std::string decoded_;
};

int Receiver::ack(int seq, std::string_view data) {
    std::string w = link_.wire(seq, kAck, data);
    lastAck_[seq & 63] = w;
    return link_.sendRaw(w);
}

int Receiver::nak(int seq) {
    naked_[seq & 63] = true;
    return link_.sendRaw(link_.wire(seq, kNak, ""));
}

int Receiver::receiveInit() {
    for (int tries = 1;; ++tries) {
        Packet p;
        int r = link_.receive(p, link_.timeoutMs());
        if (r < 0) return r;
        if (r == Link::kGot && p.type == kSendInit) {
            SendInit mine = link_.mySendInit(true);
            SendInit theirs = parseSendInit(p.data);
            SendInit answer = answerSendInit(mine, theirs);
            initAck_ = link_.wire(p.seq, kAck, buildSendInit(answer));
            if (int s = link_.sendRaw(initAck_); s < 0) return s;
            link_.apply(negotiate(answer, theirs));
            bottom_ = (p.seq + 1) & 63;
            highest_ = p.seq; // nothing beyond the bottom yet
            return 0;
        }
        if (r == Link::kGot && p.type == kInitInfo) {
            // An I packet trades parameters without starting a transaction:
            // answered as an S would be, then the S itself is awaited.
            SendInit answer = answerSendInit(link_.mySendInit(true), parseSendInit(p.data));
            if (int s = link_.sendRaw(link_.wire(p.seq, kAck, buildSendInit(answer))); s < 0)
                return s;
            continue;
        }
        if (r == Link::kGot && p.type == kError) return link_.peerError(p);
        if (tries >= link_.retries()) return link_.fail(kXferTimeout, "No sender started");
        // Prompts a sender that waits for us.
        if (int s = nak(0); s < 0) return s;
    }
}

int Receiver::onFileHeader(const Packet& p, std::string& ackData) {
    if (state_ != FileState::None)
        return link_.fail(kXferProtocolError, "File header inside a file");
    std::string sent;
    decodeData(link_.rxPrefix, p.data, sent);
    XFER& x = link_.xfer;
    x.bytesDone = 0;
    x.fileLength = 0;
    x.fileTime = -1;
    bytes_ = 0;
    announced_.reset();
    mtime_ = -1;
    text_ = false;
    pendingCr_ = false;
    std::optional<std::string> safe = safeFileName(sent);
    if (!safe) {
        link_.fileName.clear();
        state_ = FileState::Refused;
        link_.message(refusedNameText(sent));
        link_.report(true);
        return 0;
    }
    if (!partial_.open(*safe, false, 0))
        return link_.fail(kXferFileError, "Cannot create " + *safe);
    name_ = partial_.name();
    state_ = FileState::Open;
    link_.fileName = name_;
    link_.message("Receiving " + name_);
    link_.report(true);
    // The answer names the file as stored, as far as the peer's packets allow.
    ackData = encodeField(link_.txPrefix, name_);
    size_t room = static_cast<size_t>(dataCapacity(link_.neg.sendMaxLen, link_.tx.chkt));
    if (ackData.size() > room) ackData.clear();
    return 0;
}

int Receiver::onAttributes(const Packet& p, std::string& ackData) {
    if (state_ == FileState::None)
        return link_.fail(kXferProtocolError, "Attributes outside a file");
    if (state_ == FileState::Refused) {
        ackData = "N";
        return 0;
    }
    FileAttributes a = parseAttributes(p.data);
    XFER& x = link_.xfer;
    if (a.length) {
        announced_ = a.length;
        x.fileLength = static_cast<int32_t>(std::min<int64_t>(*a.length, INT32_MAX));
    }
    if (a.date) {
        mtime_ = *a.date;
        x.fileTime = static_cast<int32_t>(mtime_);
    }
    text_ = a.text;
    ackData = "Y";
    link_.report(true);
    return 0;
}

int Receiver::onData(const Packet& p, std::string& ackData) {
    if (state_ == FileState::Refused) {
        ackData = "X"; // no A packet to refuse it in: stop the file this way
        return 0;
    }
    if (state_ != FileState::Open) return link_.fail(kXferProtocolError, "Data outside a file");
    decoded_.clear();
    if (!decodeData(link_.rxPrefix, p.data, decoded_))
        return link_.fail(kXferProtocolError, "Badly encoded data");
    const char* d = decoded_.data();
    size_t n = decoded_.size();
    if (text_) {
        // Text travels with CR LF line ends; stored with LF.
        std::string out;
        out.reserve(n + 1);
        for (size_t i = 0; i < n; ++i) {
            char c = d[i];
            if (pendingCr_) {
                pendingCr_ = false;
                if (c != '\n') out += '\r';
            }
            if (c == '\r') {
                pendingCr_ = true;
                continue;
            }
            out += c;
        }
        decoded_.swap(out);
        d = decoded_.data();
        n = decoded_.size();
    }
    if (!partial_.write(d, n)) return link_.fail(kXferFileError, "Cannot write " + name_);
    bytes_ += static_cast<int64_t>(n);
    XFER& x = link_.xfer;
    int64_t shown = bytes_;
    // Only the confirmed, renamed file may show as complete.
    if (x.fileLength > 0 && shown >= x.fileLength) shown = x.fileLength - 1;
    x.bytesDone = static_cast<int32_t>(std::min<int64_t>(shown, INT32_MAX));
    link_.report(false);
    return 0;
}

int Receiver::onEof(const Packet& p) {
    FileState was = state_;
    state_ = FileState::None;
    if (was == FileState::None) return link_.fail(kXferProtocolError, "End of file outside a file");
    if (was == FileState::Refused) return 0;
    if (!p.data.empty() && p.data[0] == 'D') {
        partial_.abandon(false);
        link_.message("The sender discarded " + name_);
        return 0;
    }
    if (pendingCr_) {
        pendingCr_ = false;
        if (!partial_.write("\r", 1)) return link_.fail(kXferFileError, "Cannot write " + name_);
        ++bytes_;
    }
    XFER& x = link_.xfer;
    if (announced_ && *announced_ != bytes_) {
        if (!text_) {
            partial_.abandon(false);
            return link_.fail(kXferProtocolError, name_ + ": " + std::to_string(bytes_) +
                                                      " bytes arrived, " +
                                                      std::to_string(*announced_) + " announced");
        }
        // A text file's announced length is the sender's local form.
        x.fileLength = static_cast<int32_t>(std::min<int64_t>(bytes_, INT32_MAX));
    }
    if (!partial_.commit(mtime_)) return link_.fail(kXferFileError, "Cannot store " + name_);
    name_ = partial_.name(); // a file that came to lie there meanwhile moves it on
    ++files_;
    x.bytesDone = static_cast<int32_t>(std::min<int64_t>(bytes_, INT32_MAX));
    link_.report(true);
    link_.message("Received " + name_);
    return 0;
}

int Receiver::act(const Packet& p, std::string& ackData) {
    switch (p.type) {
    case kFileHeader: return onFileHeader(p, ackData);
    case kAttributes: return onAttributes(p, ackData);
    case kData: return onData(p, ackData);
    case kEof: return onEof(p);
    case kBreak:
        if (state_ != FileState::None)
            return link_.fail(kXferProtocolError, "Batch ended inside a file");
        done_ = true;
        return 0;
    default:
        return link_.fail(kXferProtocolError,
                          std::string("Unexpected packet type ") + static_cast<char>(p.type));
    }
}

int Receiver::deliver() {
    while (!done_ && slots_[bottom_].have) {
        Slot& s = slots_[bottom_];
        std::string ackData;
        if (int r = act(s.packet, ackData); r < 0) return r;
        if (!s.acked || !ackData.empty()) {
            if (int r = ack(bottom_, ackData); r < 0) return r;
        }
        s = Slot{};
        bottom_ = (bottom_ + 1) & 63;
    }
    return 0;
}

int Receiver::onPacket(const Packet& p) {
    if (p.type == kError) return link_.peerError(p);
    if (p.type == kSendInit) return link_.sendRaw(initAck_); // our answer was lost
    if (link_.neg.streaming && p.type == kData) return onStreamedData(p);
    const int window = link_.neg.window;
    const int d = (p.seq - bottom_ + 64) & 63;
    if (d < window) {
        Slot& s = slots_[p.seq];
        if (s.have) return s.acked ? ack(p.seq, "") : 0;
        s.have = true;
        s.packet = p;
        naked_[p.seq] = false;
        const int hd = (highest_ - bottom_ + 64) & 63;
        const bool ahead = hd < window; // something beyond the bottom was seen before
        if (d > 0 && (!ahead || d > hd)) {
            // Beyond everything seen: NAK the gap, so only what was lost comes again.
            for (int q = ahead ? (highest_ + 1) & 63 : bottom_; q != p.seq; q = (q + 1) & 63)
                if (!naked_[q])
                    if (int r = nak(q); r < 0) return r;
            highest_ = p.seq;
        }
        if (d > 0 && p.type == kData) {
            if (int r = ack(p.seq, ""); r < 0) return r;
            s.acked = true;
        }
        return deliver();
    }
    if (d >= 64 - window) {
        // Already acted on: the sender missed our answer.
        const std::string& w = lastAck_[p.seq];
        return w.empty() ? ack(p.seq, "") : link_.sendRaw(w);
    }
    return 0; // outside both windows: stale
}

int Receiver::onStreamedData(const Packet& p) {
    // Streamed data comes in order, once, and is not acknowledged: any other
    // number means the line lost a packet, which is never sent again.
    if (p.seq != bottom_)
        return link_.fail(kXferProtocolError, "The line lost a packet while streaming");
    std::string ackData;
    if (int r = act(p, ackData); r < 0) return r;
    highest_ = bottom_;
    bottom_ = (bottom_ + 1) & 63;
    return ackData.empty() ? 0 : ack(p.seq, ackData); // the refusal of a file
}

int Receiver::run() {
    if (int r = receiveInit(); r < 0) return r;
    // Time-outs in a row, and damaged packets in a row: a whole window of
    // them may be under way, so those have a wider limit.
    int tries = 0, damaged = 0;
    while (!done_) {
        Packet p;
        int r = link_.receive(p, link_.timeoutMs());
        if (r < 0) return r;
        if (r == Link::kGot) {
            // Any good packet shows the line works; a sender that never
            // repeats what we lack runs into its own retry limit.
            tries = damaged = 0;
            if (int e = onPacket(p); e < 0) return e;
            continue;
        }
        link_.countError();
        if (r == Link::kCorrupt && link_.neg.streaming) {
            // A packet cut short may be the line falling silent, which the
            // time-outs judge; damage while streaming cannot be repaired.
            if (link_.cutShort()) continue;
            return link_.fail(kXferProtocolError, "A damaged packet arrived while streaming");
        }
        if (r == Link::kCorrupt ? ++damaged > link_.retries() * std::max(link_.neg.window, 2)
                                : ++tries > link_.retries())
            return link_.fail(r == Link::kNothing ? kXferTimeout : kXferTooManyErrors,
                              r == Link::kNothing ? "The sender stopped sending"
                                                  : "Too many errors");
        // Ask for the damaged packet itself when its number is plausible (a
        // sender with a full window sends nothing that would show the gap).
        // A damaged packet of unknown number asks for nothing: a NAK for the
        // bottom each time would only repeat a packet that may be on its way.
        // Silence asks for the oldest one missing.
        int seq = link_.damagedSeq();
        int d = (seq - bottom_ + 64) & 63;
        if (seq < 0 || d >= link_.neg.window || slots_[seq].have) {
            if (r == Link::kCorrupt && link_.neg.window > 1) continue;
            seq = bottom_;
        }
        if (int e = nak(seq); e < 0) return e;
    }
    link_.message(files_ ? "Transfer complete" : "No file was received");
    return files_;
}

} // namespace

int receive(PORT* port, const std::string& dirPath, XferMessageRoutine message,
            XferIdleRoutine idle, std::initializer_list<int> options,
            const KermitSettings& settings) {
    Link link(port, settings, std::move(message), std::move(idle), options);
    DownloadDir dir(dirPath, [&link](const char* text) { link.message(text); });
    if (!dir.ok()) return link.fail(kXferFileError, dir.missingText(), false);
    Receiver receiver(link, dir);
    return receiver.run();
}

} // namespace kermit

int NEWKERMITRECEIVEWITHOPTIONS(PORT* port, const std::string& dir, XferMessageRoutine message,
                                XferIdleRoutine idle, std::initializer_list<int> options) {
    return kermit::receive(port, dir, std::move(message), std::move(idle), options,
                           kermit::kermitSettings());
}

} // namespace mvx
