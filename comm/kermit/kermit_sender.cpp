// The sending side: Send-Init, then for every file F, A, D... Z, and B at
// the end. D packets travel in the sliding window (kermit_window.h); the
// others wait for their acknowledgement, since it carries an answer (the
// stored name, an acceptance or refusal).

#include <algorithm>

#include "comm/files/sent_file.h"
#include "comm/kermit/kermit.h"
#include "comm/kermit/kermit_attributes.h"
#include "comm/kermit/kermit_link.h"
#include "comm/kermit/kermit_protocol.h"
#include "comm/kermit/kermit_window.h"

namespace mvx {

namespace kermit {
namespace {

class Sender {
public:
    explicit Sender(Link& link) : link_(link) {}
    int run(const std::vector<std::string>& files);

private:
    using Interrupt = SendWindow::Interrupt;
    int sendInit();
    // Sends one packet and waits for its acknowledgement; ack gets its data.
    // With unanswered given, silence to the last try is no failure: it is
    // set and 0 returned.
    int exchange(uint8_t type, std::string_view data, std::string* ack = nullptr,
                 bool* unanswered = nullptr);
    int sendFile(const std::string& path, bool& moved);

    Link& link_;
    int seq_ = 0;
    Interrupt late_ = Interrupt::None; // a stop the receiver sent with an earlier answer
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
            // A streaming sender hears a receiver that stops the file only
            // after it has sent the rest: in the late answer to a D packet.
            if (p.type == kAck && !p.data.empty() && (p.data[0] == 'X' || p.data[0] == 'Z'))
                late_ = p.data[0] == 'Z' ? Interrupt::Batch : Interrupt::File;
            // Another ACK of the packet before this one is how some
            // receivers say that this one arrived damaged: as a NAK. Any
            // other answer is a late one to an earlier packet.
            if (p.type != kNak && !(p.type == kAck && p.seq == ((seq_ + 63) & 63))) continue;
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
    SendWindow data(link_, file, seq_);
    if (int r = data.run(); r < 0) return r;
    const Interrupt interrupt = data.interrupt();
    if (interrupt != Interrupt::None) {
        link_.message("The receiver stopped " + name);
        if (int r = exchange(kEof, "D"); r < 0) return r;
        return interrupt == Interrupt::Batch ? 1 : 0;
    }
    late_ = Interrupt::None;
    if (int r = exchange(kEof, ""); r < 0) return r;
    if (late_ != Interrupt::None) {
        link_.message("The receiver stopped " + name);
        return late_ == Interrupt::Batch ? 1 : 0;
    }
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
