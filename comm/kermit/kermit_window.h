#pragma once
// The data of one file in the sender's sliding window: D packets go out
// while the window has room, answers are taken as they come, and what was
// lost is sent again as soon as the answers show it, without waiting for a
// time-out where they do.

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "comm/files/sent_file.h"
#include "comm/kermit/kermit_link.h"

namespace mvx::kermit {

class SendWindow {
public:
    // What the receiver asked for in an acknowledgement's data.
    enum class Interrupt { None, File, Batch };

    // seq: the next sequence number; it is advanced past what was sent.
    SendWindow(Link& link, SentFile& file, int& seq);
    // 0 once every byte was acknowledged (or the receiver interrupted, see
    // interrupt()), or a negative error.
    int run();
    Interrupt interrupt() const { return interrupt_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Slot {
        int seq;
        std::string wire;
        size_t bytes;
        bool acked = false;
        int tries = 1;
        uint64_t sent = 0; // when it last went, in the order of our transmissions
    };

    int fill();
    // The next D packet from the file's bytes, of at most target_ data.
    std::string nextPacket(size_t& bytes);
    int sendNew();
    // Streaming: every packet goes as soon as the line takes it; answers
    // are looked at in between, and any complaint ends the transfer.
    int stream();
    int transmit(Slot& s);
    // The oldest packet not yet acknowledged goes again; its tries run out
    // with the given result. With stuck, the receiver had been waiting too:
    // what went before and is still unanswered when the front moves up is
    // lost as well (see repairGap).
    int resendFront(bool stuck, int outOfTries = kXferTooManyErrors);
    int repairGap();
    int onAnswer(const Packet& p, bool stuck);
    int onAck(const Packet& p);
    int onNak(const Packet& p, bool stuck);
    void ackedFront();
    void trouble();
    bool room() const;

    Link& link_;
    SentFile& file_;
    int& seq_;
    Interrupt interrupt_ = Interrupt::None;
    std::deque<Slot> window_;
    size_t maxWindow_;
    uint64_t transmissions_ = 0;
    // Once the receiver was found waiting as well: the transmission that
    // began the repair. A receiver that NAKs each gap once keeps the
    // acknowledgements of what it holds until the gap closes, so each gap
    // after the first shows only as the front moving up to it.
    uint64_t recovery_ = 0;
    Clock::time_point lastHeard_;

    // Packet length: on a noisy line long packets rarely arrive whole, so
    // new ones are halved on every error and doubled again after a run of
    // good ones.
    size_t capacity_;
    size_t smallest_;
    size_t target_;
    int good_ = 0;

    // File bytes read ahead: chunk_[pos_, have_) not yet sent.
    std::string chunk_;
    size_t have_ = 0, pos_ = 0;
    bool eof_ = false;
    int64_t offset_ = 0; // of the next byte to read from the file
};

} // namespace mvx::kermit
