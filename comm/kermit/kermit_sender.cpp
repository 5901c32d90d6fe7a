// The sending side: Send-Init, then for every file F, A, D... Z, and B at
// the end. D packets travel in the sliding window; the others wait for
// their acknowledgement, since it carries an answer (the stored name, an
// acceptance or refusal).

#include <algorithm>
#include <cstring>
#include <deque>

#include "comm/files/sent_file.h"
#include "comm/kermit/kermit.h"
#include "comm/kermit/kermit_attributes.h"
#include "comm/kermit/kermit_link.h"
#include "comm/kermit/kermit_protocol.h"

namespace mvx {

namespace kermit {
namespace {

class Sender {
public:
    explicit Sender(Link& link) : link_(link) {}
    int run(const std::vector<std::string>& files);

private:
    enum class Interrupt { None, File, Batch };
    int sendInit();
    // Sends one packet and waits for its acknowledgement; ack gets its data.
    // With unanswered given, silence to the last try is no failure: it is
    // set and 0 returned.
    int exchange(uint8_t type, std::string_view data, std::string* ack = nullptr,
                 bool* unanswered = nullptr);
    int sendFile(const std::string& path, bool& moved);
    int sendData(SentFile& file, Interrupt& interrupt);

    Link& link_;
    int seq_ = 0;
};

int Sender::exchange(uint8_t type, std::string_view data, std::string* ack, bool* unanswered) {
    const std::string w = link_.wire(seq_, type, data);
    if (int r = link_.sendRaw(w); r < 0) return r;
    int tries = 1;
    for (;;) {
        Packet p;
        int r = link_.receive(p, link_.timeoutMs());
        if (r < 0) return r;
        if (r == Link::kGot) {
            if (p.type == kAck && p.seq == seq_) {
                if (ack) *ack = p.data;
                seq_ = (seq_ + 1) & 63;
                return 0;
            }
            // A NAK for the next packet means this one arrived.
            if (p.type == kNak && p.seq == ((seq_ + 1) & 63) && type != kSendInit) {
                if (ack) ack->clear();
                seq_ = (seq_ + 1) & 63;
                return 0;
            }
            if (p.type == kError) return link_.peerError(p);
            if (p.type != kNak) continue; // a late answer to an earlier packet
        }
        link_.countError();
        if (++tries > link_.retries() && unanswered && r == Link::kNothing) {
            *unanswered = true;
            return 0;
        }
        if (tries > link_.retries())
            return link_.fail(r == Link::kNothing ? kXferTimeout : kXferTooManyErrors,
                              r == Link::kNothing ? "No answer from the receiver"
                                                  : "Too many errors, no acknowledgement");
        if (int s = link_.sendRaw(w); s < 0) return s;
    }
}

int Sender::sendInit() {
    SendInit mine = link_.mySendInit();
    std::string ack;
    if (int r = exchange(kSendInit, buildSendInit(mine), &ack); r < 0) return r;
    link_.apply(negotiate(mine, parseSendInit(ack)));
    return 0;
}

int Sender::sendData(SentFile& file, Interrupt& interrupt) {
    struct Slot {
        int seq;
        std::string wire;
        size_t bytes;
        bool acked = false;
        int tries = 1;
    };
    std::deque<Slot> window;
    const size_t capacity = static_cast<size_t>(dataCapacity(link_.neg.sendMaxLen, link_.tx.chkt));
    // On a noisy line long packets rarely arrive whole: halve the length of
    // new packets on every error, double it again after a run of good ones.
    const size_t smallest = std::min<size_t>(capacity, 80);
    size_t target = capacity;
    int good = 0;
    auto trouble = [&] {
        target = std::max(smallest, target / 2);
        good = 0;
    };
    const size_t maxWindow = static_cast<size_t>(link_.neg.window);
    std::string chunk;
    chunk.resize(std::max<size_t>(capacity * 8, 1 << 16));
    size_t have = 0, pos = 0; // chunk[pos, have) not yet sent
    bool eof = false;
    int64_t offset = 0; // of the next byte to read from the file
    XFER& x = link_.xfer;
    int32_t waitMs = link_.timeoutMs();

    auto fill = [&]() -> int {
        if (eof || have - pos >= capacity * 2) return 0;
        std::memmove(chunk.data(), chunk.data() + pos, have - pos);
        have -= pos;
        pos = 0;
        while (have < chunk.size()) {
            long n = file.read(offset, reinterpret_cast<uint8_t*>(chunk.data() + have),
                               chunk.size() - have);
            if (n < 0) return link_.fail(kXferFileError, "Cannot read " + link_.fileName);
            if (n == 0) {
                eof = true;
                break;
            }
            have += static_cast<size_t>(n);
            offset += n;
        }
        return 0;
    };
    auto ackedFront = [&] {
        while (!window.empty() && window.front().acked) {
            x.bytesDone += static_cast<int32_t>(window.front().bytes);
            window.pop_front();
        }
        link_.report(false);
    };

    for (;;) {
        while (interrupt == Interrupt::None && window.size() < maxWindow) {
            if (int r = fill(); r < 0) return r;
            if (pos >= have) break;
            std::string data;
            size_t next =
                encodeData(link_.txPrefix, std::string_view(chunk.data(), have), pos, target, data);
            Slot s{seq_, link_.wire(seq_, kData, data), next - pos};
            pos = next;
            seq_ = (seq_ + 1) & 63;
            if (int r = link_.sendRaw(s.wire); r < 0) return r;
            window.push_back(std::move(s));
        }
        if (window.empty() && (pos >= have || interrupt != Interrupt::None)) return 0;
        // While the window has room, only look whether answers are waiting.
        bool room = interrupt == Interrupt::None && window.size() < maxWindow && pos < have;
        Packet p;
        int r = link_.receive(p, room ? 0 : waitMs);
        if (r < 0) return r;
        if (r == Link::kNothing) {
            if (room) continue;
            // Silence for a whole time-out: the oldest unanswered packet again.
            link_.countError();
            trouble();
            for (Slot& s : window) {
                if (s.acked) continue;
                if (++s.tries > link_.retries())
                    return link_.fail(kXferTimeout, "No answer from the receiver");
                if (int w = link_.sendRaw(s.wire); w < 0) return w;
                break;
            }
            continue;
        }
        if (r == Link::kCorrupt) {
            link_.countError();
            trouble();
            continue;
        }
        if (p.type == kError) return link_.peerError(p);
        auto it = std::find_if(window.begin(), window.end(),
                               [&](const Slot& s) { return s.seq == p.seq; });
        if (p.type == kAck) {
            if (it == window.end()) continue;
            it->acked = true;
            if (++good >= 4 && target < capacity) {
                target = std::min(capacity, target * 2);
                good = 0;
            }
            if (!p.data.empty() && p.data[0] == 'X') interrupt = Interrupt::File;
            if (!p.data.empty() && p.data[0] == 'Z') interrupt = Interrupt::Batch;
            ackedFront();
        } else if (p.type == kNak) {
            link_.countError();
            trouble();
            if (it != window.end()) {
                if (it->acked) continue;
                if (++it->tries > link_.retries())
                    return link_.fail(kXferTooManyErrors,
                                      "Too many errors on packet " + std::to_string(p.seq));
                if (int w = link_.sendRaw(it->wire); w < 0) return w;
            } else if (maxWindow == 1 && p.seq == seq_ && !window.empty()) {
                // Without windows a NAK for the next packet acknowledges this
                // one. A windowed receiver NAKs ahead when it waits, which
                // says nothing about the gaps it still has.
                for (Slot& s : window) s.acked = true;
                ackedFront();
            }
        }
    }
}

int Sender::sendFile(const std::string& path, bool& moved) {
    moved = false;
    XFER& x = link_.xfer;
    SentFile file;
    if (!file.open(path)) {
        link_.message("Cannot open " + path);
        return 0; // the rest of the batch still goes
    }
    std::string name = file.baseName();
    link_.fileName = name;
    x.bytesDone = 0;
    x.fileLength = static_cast<int32_t>(std::min<int64_t>(file.length(), INT32_MAX));
    x.fileTime = static_cast<int32_t>(file.mtime());
    link_.report(true);
    link_.message("Sending " + name);

    // A name longer than a packet is cut, between units.
    std::string fdata;
    encodeData(link_.txPrefix, name, 0,
               static_cast<size_t>(dataCapacity(link_.neg.sendMaxLen, link_.tx.chkt)), fdata);
    std::string ack;
    if (int r = exchange(kFileHeader, fdata, &ack); r < 0) return r;
    if (link_.neg.attributes) {
        if (int r = exchange(kAttributes, buildAttributes(file.length(), file.mtime()), &ack);
            r < 0)
            return r;
        if (!ack.empty() && ack[0] == 'N') {
            link_.message("The receiver refused " + name);
            return exchange(kEof, "D");
        }
    }
    Interrupt interrupt = Interrupt::None;
    if (int r = sendData(file, interrupt); r < 0) return r;
    if (interrupt != Interrupt::None) {
        link_.message("The receiver stopped " + name);
        if (int r = exchange(kEof, "D"); r < 0) return r;
        return interrupt == Interrupt::Batch ? 1 : 0;
    }
    if (int r = exchange(kEof, ""); r < 0) return r;
    x.bytesDone = static_cast<int32_t>(std::min<int64_t>(file.length(), INT32_MAX));
    link_.report(true);
    moved = true;
    return 0;
}

int Sender::run(const std::vector<std::string>& files) {
    if (files.empty()) return link_.fail(kXferNoFiles, xferErrorName(kXferNoFiles), false);
    const std::vector<std::string> readable =
        sendableFiles(files, [this](const char* text) { link_.message(text); });
    if (readable.empty()) return link_.fail(kXferFileError, kNothingToSendText, false);
    if (int r = sendInit(); r < 0) return r;
    int count = 0;
    for (const std::string& f : readable) {
        bool moved = false;
        int r = sendFile(f, moved);
        if (r < 0) return r;
        if (moved) ++count;
        if (r == 1) break; // the receiver wants no more
    }
    // Every file was confirmed by the answer to its end-of-file packet. A
    // receiver may leave (and hang up) as soon as it has answered the end
    // of the batch, so that answer lost on the way costs nothing that arrived.
    bool unanswered = false;
    int r = exchange(kBreak, "", nullptr, &unanswered);
    if (r == kXferLineError || r == kXferCarrierLost)
        unanswered = true;
    else if (r < 0)
        return r;
    if (unanswered) link_.message("The receiver did not confirm the end of the batch");
    link_.message(count ? "Transfer complete" : "No file was sent");
    return count;
}

} // namespace

int send(PORT* port, const std::vector<std::string>& files, XferMessageRoutine message,
         XferIdleRoutine idle, std::initializer_list<int> options, const KermitSettings& settings) {
    Link link(port, settings, std::move(message), std::move(idle), options);
    Sender sender(link);
    return sender.run(files);
}

} // namespace kermit

int NEWKERMITSENDWITHOPTIONS(PORT* port, const std::vector<std::string>& files,
                             XferMessageRoutine message, XferIdleRoutine idle,
                             std::initializer_list<int> options) {
    return kermit::send(port, files, std::move(message), std::move(idle), options,
                        kermit::kermitSettings());
}

int NEWKERMITSENDWITHOPTIONS(PORT* port, const char* file, XferMessageRoutine message,
                             XferIdleRoutine idle, std::initializer_list<int> options) {
    return NEWKERMITSENDWITHOPTIONS(port, expandSendPattern(file), std::move(message),
                                    std::move(idle), options);
}

} // namespace mvx
