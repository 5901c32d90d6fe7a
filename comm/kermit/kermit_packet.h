#pragma once
// Kermit packets on the wire:
//
//   MARK LEN SEQ TYPE DATA CHECK            (normal, LEN 3..94)
//   MARK ' ' SEQ TYPE LENX1 LENX2 HCHECK DATA CHECK   (long, up to 9024)
//
// LEN counts what follows it; a long packet's extended length counts DATA
// and CHECK, and HCHECK guards the header. The block check covers
// everything from LEN to the end of DATA.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mvx::kermit {

// Block check types 1 (6-bit sum), 2 (12-bit sum) and 3 (CRC-CCITT as the
// manual gives it: reflected polynomial 0x8408, start value 0).
int checkLength(int chkt);
uint16_t crcCcitt(const uint8_t* data, size_t count);
// Appends the printable block check of data to out.
void appendCheck(std::string& out, int chkt, const uint8_t* data, size_t count);

struct Packet {
    int seq = 0;
    uint8_t type = 0;
    std::string data; // still prefixed, as it travels
};

struct Framing {
    int chkt = 1;
    int npad = 0;
    uint8_t padc = 0;
    uint8_t eol = 0x0D;
};

// The longest data field a packet of at most maxLen (LEN value, or the
// extended length for long packets) carries with check type chkt.
int dataCapacity(int maxLen, int chkt);

// The packet on the wire, padding and end-of-line included. A data field
// too long for a normal packet makes a long one; data longer than a long
// packet can carry is the caller's error (the packet is cut).
std::string encodePacket(int seq, uint8_t type, std::string_view data, const Framing& f);

// Splits a byte stream into packets. Garbage between packets is skipped;
// a MARK anywhere starts a new packet, so a packet cut short by a lost
// byte costs only itself. The block check is verified by the caller, who
// knows which check type applies (Send-Init and its answer always use 1).
class PacketReader {
public:
    // Feeds bytes; returns the number taken. Stops after a packet is
    // complete so the caller can verify and take it with take().
    size_t feed(const uint8_t* bytes, size_t count);
    bool ready() const { return state_ == State::Done; }
    // The complete packet: verifies it with chkt and fills out. Returns
    // false for a packet that fails its check (out is untouched). Either way
    // the reader is ready for the next packet.
    bool take(int chkt, Packet& out);
    // The raw fields of the complete packet, before take().
    uint8_t readyType() const { return type_; }
    int readySeq() const { return seq_; }
    // The sequence number of the last packet that failed its check or was
    // cut short by the next MARK (a lost byte), or -1. A guess: the damage
    // may have hit the number itself. Reading it clears it.
    int takeDamagedSeq() {
        int s = damagedSeq_;
        damagedSeq_ = -1;
        return s;
    }
    // A packet begun and not complete.
    bool partial() const { return state_ != State::Mark && state_ != State::Done; }
    // Gives up a packet whose rest is not coming (its sender waits): it
    // counts as damaged.
    void abandon() {
        if (state_ == State::Body || state_ == State::Ext || state_ == State::Type)
            damagedSeq_ = seq_;
        state_ = State::Mark;
        raw_.clear();
    }

private:
    enum class State { Mark, Len, Seq, Type, Ext, Body, Done };
    State state_ = State::Mark;
    std::string raw_; // LEN onwards
    int seq_ = 0;
    uint8_t type_ = 0;
    size_t need_ = 0; // bytes still wanted in the current state
    bool long_ = false;
    int damagedSeq_ = -1;
};

} // namespace mvx::kermit
