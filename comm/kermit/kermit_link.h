#pragma once
// The packet link under both Kermit engines: writes packets, reads them
// with a deadline, and on every wait asks the abort poll and watches the
// carrier. Every exit path leaves a message for the user.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/kermit/kermit.h"
#include "comm/kermit/kermit_init.h"
#include "comm/kermit/kermit_packet.h"
#include "comm/kermit/kermit_prefix.h"
#include "comm/kit/port.h"
#include "comm/kit/xfer.h"

namespace mvx::kermit {

class Link {
public:
    Link(PORT* port, const KermitSettings& settings, XferMessageRoutine message,
         XferIdleRoutine idle, std::initializer_list<int> options);
    // Takes from the port only the input the transfer used: what came after
    // its last packet still waits there for the next reader.
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    enum Result : int { kGot = 1, kNothing = 0, kCorrupt = 2 };

    // Writes one packet with the current framing. 0 or a negative error.
    int send(int seq, uint8_t type, std::string_view data);
    int sendRaw(const std::string& wire);
    std::string wire(int seq, uint8_t type, std::string_view data) const {
        return encodePacket(seq, type, data, tx);
    }
    // Waits up to ms for a packet: kGot (out filled), kNothing (time-out),
    // kCorrupt (a packet failed its check), or a negative error that ends
    // the transfer (abort, carrier, line).
    int receive(Packet& out, int32_t ms);
    // After kCorrupt, or a time-out after bytes were lost: the likely
    // sequence number of the damaged packet, or -1.
    int damagedSeq() { return reader_.takeDamagedSeq(); }
    // After kCorrupt: the packet was not damaged but stopped coming halfway
    // (the rest lost, or the line fell silent).
    bool cutShort() const { return cutShort_; }

    // Ends the transfer: tells the peer with an E packet (and the interrupt
    // characters a remote Kermit leaves packet mode on), gives the user the
    // message, and returns code.
    int fail(int code, const std::string& text, bool tellPeer = true);
    // The peer's E packet: its text for the user.
    int peerError(const Packet& p);

    // Applies the Send-Init result to both directions.
    void apply(const Negotiated& n);
    // The wait for the peer's next packet.
    int32_t timeoutMs() const { return timeoutMs_; }
    int retries() const { return settings_.retries; }
    const KermitSettings& settings() const { return settings_; }
    // What we offer. Receiving, we ask the sender for a short wait: our
    // answers are short and go at once, so a lost one is repaired soon.
    SendInit mySendInit(bool receiving = false) const;

    void message(const std::string& text) {
        if (message_) message_(text.c_str());
    }
    // Reports XFER to the idle routine; unless forced, at most every 50 ms.
    void report(bool force);
    void countError() {
        if (xfer.errorCount < INT16_MAX) ++xfer.errorCount;
    }

    XFER xfer;
    std::string fileName; // what xfer.fileName points to
    Framing tx;
    int rxChkt = 1;
    Prefixing txPrefix, rxPrefix;
    Negotiated neg;

private:
    int poll();
    int lineGone(); // the line went away: which error depends on option 1006
    // A wait since then brought nothing: kNothing, or the time-out that
    // ends the transfer once the peer was silent for the settings' limit.
    int silence(std::chrono::steady_clock::time_point since);

    PORT* port_;
    TransferRun run_{port_}; // the line runs at full speed while the link lives
    KermitSettings settings_;
    XferMessageRoutine message_;
    XferIdleRoutine idle_;
    bool abortOnCarrierLoss_ = false;
    int32_t timeoutMs_;
    std::chrono::steady_clock::duration silent_{}; // waited since the peer's last byte
    std::chrono::steady_clock::time_point lastByte_{};
    bool cutShort_ = false;
    PacketReader reader_;
    // What waits at the port, looked at in one block but not taken from it
    // (see peekBufferTimed): bufPos_ bytes of it used so far.
    std::vector<uint8_t> buf_;
    size_t bufPos_ = 0, bufLen_ = 0;
    std::chrono::steady_clock::time_point lastReport_{};
};

} // namespace mvx::kermit
